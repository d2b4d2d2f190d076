#include "korvelin-collaboration/templates/templates_store.hpp"

#include <limits>
#include <utility>

#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/header.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::templates {

namespace {

using namespace json::table;
using application::PlanDefinition;
using application::RoleDefinition;
using application::StepDefinition;
using application::TemplateRef;
using json::Field;
using json::Record;
using store::mapped;
using support::fail;
namespace tc = template_command;

constexpr Field view_fields[] = {
    field<&TemplateView::template_id>("template_id"), field<&TemplateView::version>("version"),
    field<&TemplateView::builtin>("builtin"),         field<&TemplateView::copied_from>("copied_from"),
    field<&TemplateView::definition>("definition"),
};
constexpr Record view_form{"TemplateView", view_fields};

constexpr Field create_fields[] = {field<&tc::Create::template_id>("template_id"),
                                   field<&tc::Create::definition>("definition"),
                                   field<&tc::Create::copied_from>("copied_from")};
constexpr Record create_form{"Create", create_fields, json::Unknown::refuse, "TemplateCommand"};
constexpr Field update_fields[] = {field<&tc::Update::template_id>("template_id"),
                                   field<&tc::Update::expected_version>("expected_version"),
                                   field<&tc::Update::definition>("definition")};
constexpr Record update_form{"Update", update_fields, json::Unknown::refuse, "TemplateCommand"};
constexpr Field copy_fields[] = {field<&tc::Copy::template_id>("template_id"),
                                 field<&tc::Copy::expected_version>("expected_version"),
                                 field<&tc::Copy::new_template_id>("new_template_id"),
                                 field<&tc::Copy::name>("name")};
constexpr Record copy_form{"Copy", copy_fields, json::Unknown::refuse, "TemplateCommand"};

constexpr json::Alt command_alts[] = {
    record<TemplateCommand, tc::Create>("Create", create_form),
    record<TemplateCommand, tc::Update>("Update", update_form),
    record<TemplateCommand, tc::Copy>("Copy", copy_form),
};
constexpr json::Variant command_table{"TemplateCommand", external(), command_alts};

constexpr std::string_view kSchema =
    "CREATE TABLE templates(id TEXT NOT NULL,version INTEGER NOT NULL,record TEXT NOT NULL,PRIMARY KEY(id,version)); "
    "CREATE TABLE template_commands(id TEXT PRIMARY KEY,request TEXT NOT NULL,result TEXT NOT NULL);";

constexpr std::string_view kReadTemplate =
    "SELECT record FROM templates WHERE id=?1 AND (?2 IS NULL OR version=?2) ORDER BY version DESC LIMIT 1";

// ------------------------------------------------------------ built-ins

constexpr std::string_view kRoleId = "researcher";
constexpr std::string_view kRoleLabel = "研究执行者";
constexpr std::string_view kRoleInstructions =
    "围绕任务问题收集可核对的证据，区分观察、解释与未知，记录已有产物和剩余工作。";
constexpr std::string_view kWorkScope = "当前 Project 已授权的材料与工作范围；执行前补全具体资源边界。";
constexpr std::string_view kDeliverableSuffix = "的证据与结论";
constexpr std::string_view kAcceptance = "结果可追溯到来源或检查，说明限制与未解决问题。";

struct BuiltinStep {
  std::string_view step_id;
  std::string_view label;
  std::string_view goal;
  std::string_view depends_on;  // empty: none
};

struct BuiltinTemplate {
  std::string_view template_id;
  std::string_view name;
  std::string_view description;
  BuiltinStep steps[2];
};

constexpr BuiltinTemplate kBuiltins[] = {
    {"builtin-idea-validation",
     "idea 调研与最小验证",
     "从问题与已有证据开始，自行调整步骤与依赖，再进行有界验证。",
     {{"research", "问题与已有工作", "明确研究问题、已有工作和重要未知。", ""},
      {"validate", "最小验证", "针对最有判别力的未知执行已授权的最小验证。", "research"}}},
    {"builtin-results-report",
     "已有结果到分析报告",
     "核对已有结果，形成有来源和适用条件的分析报告。",
     {{"inspect", "结果核对", "核对已有结果、实验条件和数据质量。", ""},
      {"report", "分析报告", "比较关键结果，解释证据并形成可使用的报告。", "inspect"}}},
};

StepDefinition builtin_step(const BuiltinStep& step) {
  StepDefinition out;
  out.step_id = std::string(step.step_id);
  out.title = std::string(step.label);
  out.role_id = std::string(kRoleId);
  out.requirements.goal = std::string(step.goal);
  out.requirements.work_scope = std::string(kWorkScope);
  out.requirements.deliverables = {std::string(step.label) + std::string(kDeliverableSuffix)};
  out.requirements.acceptance_criteria = {std::string(kAcceptance)};
  if (!step.depends_on.empty()) out.depends_on = {std::string(step.depends_on)};
  return out;
}

// ------------------------------------------------------------ helpers

StoreResult<void> check_id(std::string_view id) { return vocab::ids::validate_request_id(id); }

// The plan check's failure in this layer's kinds.
StoreResult<void> validate_definition(const PlanDefinition& definition) {
  auto checked = application::customization::validate_plan(definition);
  if (!checked) return std::unexpected(vocab::error_kind_from_task_error(checked.error()));
  return {};
}

// The compact JSON of a record that must be stored as text. A text field
// that is not UTF-8 would make a stored text no reader accepts: refused
// before anything is written.
StoreResult<std::string> stored_text(std::string text) {
  if (!support::utf8::valid(text)) return fail(ErrorKind::InvalidInput);
  return text;
}

StoreResult<TemplateView> read_view(db::Connection& connection, std::string_view template_id,
                                    std::optional<std::int64_t> version) {
  KV_TRY(const auto row, mapped(connection.query_optional<std::string>(kReadTemplate, template_id, version)));
  if (!row) return fail(ErrorKind::NotFound);
  return store::decode_stored<TemplateView>(*row);
}

StoreResult<TemplateView> create_view(db::Connection& connection, const tc::Create& create) {
  if (create.copied_from) {
    KV_TRY_VOID(read_template(connection, create.copied_from->template_id, create.copied_from->version));
  }
  KV_TRY_VOID(ensure_absent(connection, create.template_id));
  return TemplateView{create.template_id, "1", false, create.copied_from, create.definition};
}

StoreResult<TemplateView> update_view(db::Connection& connection, const tc::Update& update) {
  KV_TRY(TemplateView latest, read_template(connection, update.template_id));
  if (latest.builtin) return fail(ErrorKind::Forbidden);
  const std::optional<std::int64_t> expected = parse_version(update.expected_version);
  if (!expected) return fail(ErrorKind::InvalidInput);
  if (update.expected_version != latest.version) return fail(ErrorKind::VersionConflict);
  // The next version must still fit the column: no version follows the
  // largest one.
  if (*expected == std::numeric_limits<std::int64_t>::max()) return fail(ErrorKind::InvalidInput);
  latest.version = std::to_string(*expected + 1);
  latest.builtin = false;
  latest.definition = update.definition;
  return latest;
}

StoreResult<TemplateView> copy_view(db::Connection& connection, const tc::Copy& copy) {
  if (support::utf8::is_blank(copy.name) || copy.name.size() > kMaxNameBytes) return fail(ErrorKind::InvalidInput);
  KV_TRY_VOID(ensure_absent(connection, copy.new_template_id));
  KV_TRY(TemplateView view, read_template(connection, copy.template_id, copy.expected_version));
  view.template_id = copy.new_template_id;
  view.version = "1";
  view.builtin = false;
  view.copied_from = TemplateRef{copy.template_id, copy.expected_version};
  view.definition.name = copy.name;
  return view;
}

StoreResult<TemplateView> new_view(db::Connection& connection, const TemplateCommand& command) {
  return std::visit(
      [&](const auto& alternative) -> StoreResult<TemplateView> {
        using A = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<A, tc::Create>) {
          return create_view(connection, alternative);
        } else if constexpr (std::is_same_v<A, tc::Update>) {
          return update_view(connection, alternative);
        } else {
          return copy_view(connection, alternative);
        }
      },
      static_cast<const TemplateCommand::variant&>(command));
}

// Steps 3 to 7 of the opening, inside its immediate transaction.
StoreResult<void> check_or_create(db::Connection& connection) {
  KV_TRY(db::Transaction transaction, store::sql_begin_immediate(connection));
  KV_TRY(const store::Header header, store::read_header(connection, store::kTemplatesHeader));
  if (header.unversioned) {
    KV_TRY(const std::int64_t objects, store::count_user_objects(connection));
    if (objects != 0) return fail(ErrorKind::CorruptStore);
    KV_TRY_VOID(mapped(connection.execute_script(kSchema)));
    KV_TRY_VOID(mapped(connection.set_application_id(*store::kTemplatesHeader.application_id)));
    KV_TRY_VOID(mapped(connection.set_user_version(store::kTemplatesHeader.highest_version)));
    for (const TemplateView& view : builtin_templates()) KV_TRY_VOID(insert_template(connection, view));
  }
  return store::sql_commit(transaction);
}

}  // namespace

const json::Record& describe(json::of<TemplateView>) { return view_form; }
const json::Variant& describe(json::of<TemplateCommand>) { return command_table; }

std::optional<std::int64_t> parse_version(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < 1) return std::nullopt;
  return value;
}

StoreResult<db::Connection> open(std::string_view path) {
  db::OpenOptions options;
  options.flags = db::OpenFlags::ReadWrite | db::OpenFlags::Create | db::OpenFlags::NoMutex;
  options.busy_timeout = kBusyTimeout;
  options.require_absolute_path = true;
  auto opened = db::Connection::open(path, options);
  if (!opened) {
    if (opened.error().condition == db::Condition::PathForm) return fail(ErrorKind::InvalidInput);
    return fail(store::error_kind_from_sqlite(opened.error()));
  }
  db::Connection connection = std::move(*opened);
  KV_TRY_VOID(check_or_create(connection));
  KV_TRY(const std::string mode, mapped(connection.set_journal_mode(db::JournalMode::Wal)));
  if (mode != "wal") return fail(ErrorKind::Storage);
  KV_TRY_VOID(mapped(connection.set_synchronous(db::Synchronous::Full)));
  return connection;
}

StoreResult<std::vector<TemplateView>> list_latest(db::Connection& connection) {
  KV_TRY(const auto rows,
         mapped(connection.query_all<std::string>(
             "SELECT record FROM templates t WHERE version=(SELECT max(version) FROM templates WHERE id=t.id) "
             "ORDER BY id")));
  std::vector<TemplateView> views;
  views.reserve(rows.size());
  for (const std::string& record : rows) {
    KV_TRY(TemplateView view, store::decode_stored<TemplateView>(record));
    views.push_back(std::move(view));
  }
  return views;
}

StoreResult<TemplateView> read_template(db::Connection& connection, std::string_view template_id,
                                        std::optional<std::string_view> version) {
  KV_TRY_VOID(check_id(template_id));
  std::optional<std::int64_t> number;
  if (version) {
    number = parse_version(*version);
    if (!number) return fail(ErrorKind::InvalidInput);
  }
  return read_view(connection, template_id, number);
}

StoreResult<TemplateView> apply_command(db::Connection& connection, std::string_view command_id,
                                        const TemplateCommand& command) {
  KV_TRY_VOID(check_id(command_id));
  KV_TRY(const std::string request, stored_text(json::to_text(command)));
  // Dropped on any failure below, the guard rolls everything back.
  KV_TRY(db::Transaction transaction, store::sql_begin_immediate(connection));

  KV_TRY(const auto journalled, mapped(connection.query_optional<std::string, std::string>(
                                    "SELECT request,result FROM template_commands WHERE id=?1", command_id)));
  if (journalled) {
    const auto& [stored_request, stored_result] = *journalled;
    if (stored_request != request) return fail(ErrorKind::IdempotencyConflict);
    return store::decode_stored<TemplateView>(stored_result);
  }

  KV_TRY(TemplateView view, new_view(connection, command));
  KV_TRY_VOID(validate_definition(view.definition));
  KV_TRY(const std::string result, stored_text(json::to_text(view)));
  KV_TRY_VOID(insert_template(connection, view));
  KV_TRY_VOID(mapped(connection.execute("INSERT INTO template_commands(id,request,result) VALUES(?1,?2,?3)",
                                        command_id, request, result)));
  KV_TRY_VOID(store::sql_commit(transaction));
  return view;
}

StoreResult<void> ensure_absent(db::Connection& connection, std::string_view template_id) {
  KV_TRY_VOID(check_id(template_id));
  KV_TRY(const bool exists,
         mapped(connection.query_one<bool>("SELECT EXISTS(SELECT 1 FROM templates WHERE id=?1)", template_id)));
  if (exists) return fail(ErrorKind::VersionConflict);
  return {};
}

StoreResult<void> insert_template(db::Connection& connection, const TemplateView& view) {
  const std::optional<std::int64_t> version = parse_version(view.version);
  if (!version) return fail(ErrorKind::InvalidInput);
  KV_TRY(const std::string record, stored_text(json::to_text(view)));
  KV_TRY_VOID(mapped(
      connection.execute("INSERT INTO templates(id,version,record) VALUES(?1,?2,?3)", view.template_id, *version, record)));
  return {};
}

std::vector<TemplateView> builtin_templates() {
  std::vector<TemplateView> views;
  for (const BuiltinTemplate& builtin : kBuiltins) {
    TemplateView view;
    view.template_id = std::string(builtin.template_id);
    view.version = "1";
    view.builtin = true;
    view.definition.name = std::string(builtin.name);
    view.definition.description = std::string(builtin.description);
    view.definition.roles = {
        RoleDefinition{std::string(kRoleId), std::string(kRoleLabel), std::string(kRoleInstructions)}};
    for (const BuiltinStep& step : builtin.steps) view.definition.steps.push_back(builtin_step(step));
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace korvelin::collab::templates
