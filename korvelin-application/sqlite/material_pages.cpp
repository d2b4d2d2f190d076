#include "korvelin-application/sqlite/material_pages.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>
#include <vector>

#include "korvelin-application/sqlite/material_inputs.hpp"
#include "korvelin-application/sqlite/stored.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-application/task_materials.hpp"
#include "korvelin-support/hex.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/json/writer.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/version_text.hpp"

namespace korvelin::application::sqlite {

namespace {

constexpr std::size_t kRunsBudget = 131072;
constexpr std::size_t kGroupsBudget = 327680;
constexpr std::size_t kOutputsBudget = 131072;
// A page must travel as one JSON string in a message of 1 MiB, 4096 bytes
// to spare.
constexpr std::size_t kPageStringLimit = 1044481;
constexpr std::size_t kMaxGroupInputs = 100;
constexpr std::string_view kCursorPrefix = "m1-";

constexpr std::string_view kItemQuery =
    "SELECT v.material_id,v.version,m.version,\n"
    " json_extract(v.record,'$.view.title'),json_extract(v.record,'$.view.category'),\n"
    " json_extract(v.record,'$.view.kind'),json_extract(v.record,'$.view.created_at_ms'),\n"
    " json_extract(v.record,'$.view.origin') IS NOT NULL,\n"
    " json_extract(v.record,'$.view.content.preview'),\n"
    " json_extract(v.record,'$.view.content.media_type')\n"
    " FROM material_versions v JOIN materials m ON m.id=v.material_id";
const std::string kItemByRef = std::string(kItemQuery) + " WHERE v.material_id=?1 AND v.version=?2";
const std::string kOutputsQuery = std::string(kItemQuery) +
                                  " WHERE v.task_id=?1 AND v.run_id=?2\n"
                                  "         AND (?3 IS NULL OR v.material_id>?3 OR (v.material_id=?3 AND v.version>?4))\n"
                                  "         ORDER BY v.material_id,v.version LIMIT ?5";

std::unexpected<ApplicationError> corrupt() { return std::unexpected(ApplicationError(ApplicationError::CorruptStore)); }

using ItemRow = std::tuple<std::string, std::int64_t, std::int64_t, std::string, std::string, std::string,
                           std::string, bool, std::string, std::string>;

MaterialSummary summary_of(const ItemRow& row) {
  const auto& [id, version, latest, title, category, kind, created, has_origin, preview, media_type] = row;
  return MaterialSummary{id,   std::to_string(version), std::to_string(latest), title, category, kind, created,
                         has_origin, MaterialContentSummary{preview, media_type}};
}

// Items are taken up to the limit and while the list's byte budget (from
// 2, the brackets, plus each item and a separator) holds; the first item is
// always taken.
class Budget {
 public:
  Budget(std::size_t limit, std::size_t cap) : limit_(limit), cap_(cap) {}
  bool take(std::size_t taken, std::size_t length) {
    if (taken >= limit_) return false;
    if (taken > 0 && used_ + length + 1 > cap_) return false;
    used_ += length + 1;
    return true;
  }

 private:
  std::size_t limit_;
  std::size_t cap_;
  std::size_t used_ = 2;
};

template <class Page>
bool fits(const Page& page) {
  std::string as_string;
  json::write_string(as_string, json::to_text(page));
  return as_string.size() < kPageStringLimit;
}

std::uint32_t covered_revision(const domain::task::Run& run) {
  if (run.adopted_revisions.empty()) return run.dispatched_revision;
  return *std::ranges::max_element(run.adopted_revisions);
}

Result<std::pair<std::uint64_t, std::uint64_t>> run_counts(db::Connection& connection, std::string_view task_id,
                                                          std::string_view run_id) {
  KV_TRY(const std::int64_t groups,
         mapped(connection.query_one<std::int64_t>(
             "SELECT count(*) FROM run_material_input_groups WHERE task_id=?1 AND run_id=?2", task_id, run_id)));
  KV_TRY(const std::int64_t outputs,
         mapped(connection.query_one<std::int64_t>(
             "SELECT count(*) FROM material_versions WHERE task_id=?1 AND run_id=?2", task_id, run_id)));
  return std::pair{static_cast<std::uint64_t>(groups), static_cast<std::uint64_t>(outputs)};
}

struct OutputsCursor {
  std::string material_id;
  std::int64_t version = 0;
};

Result<OutputsCursor> decode_outputs_cursor(std::string_view text, std::string_view task_id,
                                            std::string_view run_id) {
  const auto invalid = std::unexpected(ApplicationError(ApplicationError::InvalidInput));
  if (text.size() <= kCursorPrefix.size() || text.size() % 2 == 0 || !text.starts_with(kCursorPrefix)) return invalid;
  const std::string_view digits = text.substr(kCursorPrefix.size());
  if (!support::hex::is_lower_hex(digits, digits.size())) return invalid;
  const auto bytes = support::hex::decode(digits);
  if (!bytes) return invalid;
  const auto parsed = json::parse_value(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed || !parsed->is_array() || parsed->size() != 4) return invalid;
  for (const auto& element : *parsed) {
    if (!element.is_string()) return invalid;
  }
  const auto& parts = *parsed;
  const std::string material = parts[2].get<std::string>();
  if (parts[0].get<std::string>() != task_id || parts[1].get<std::string>() != run_id) return invalid;
  if (!vocab::identity::is_valid_id(material)) return invalid;
  const auto version = vocab::records::parse_version_text(parts[3].get<std::string>());
  if (!version) return invalid;
  return OutputsCursor{material, static_cast<std::int64_t>(*version)};
}

Result<const domain::task::Run*> run_of(const domain::task::Task& task, std::string_view run_id) {
  const domain::task::Run* run = task.find_run(run_id);
  if (run == nullptr) return std::unexpected(ApplicationError::NotFound);
  return run;
}

}  // namespace

std::string outputs_cursor_text(std::string_view task_id, std::string_view run_id, std::string_view material_id,
                                std::string_view version) {
  std::string array = "[";
  for (const std::string_view part : {task_id, run_id, material_id, version}) {
    if (array.size() > 1) array += ',';
    json::write_string(array, part);
  }
  array += ']';
  return std::string(kCursorPrefix) + support::hex::encode(array);
}

Result<TaskMaterialInputsPage> page_task_material_inputs(TaskStore& store, std::string_view task_id,
                                                         std::optional<std::string_view> runs_cursor,
                                                         std::uint16_t runs_limit) {
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<TaskMaterialInputsPage> {
    KV_TRY(const LoadedTask loaded, replay_task(connection, store.project_id, task_id));
    const domain::task::Task& task = loaded.task;
    TaskMaterialInputsPage page;
    page.task_id = task.id;
    page.task_version = std::to_string(loaded.version);
    page.revision = task.current_revision();
    KV_TRY(auto row, mapped(connection.query_optional<std::int64_t, std::string>(
                         "SELECT version,refs FROM task_material_inputs WHERE task_id=?1 AND revision=?2", task_id,
                         page.revision)));
    page.version = row ? std::to_string(std::get<0>(*row)) : "0";
    if (row) {
      auto refs = json::from_text<std::vector<MaterialRef>>(std::get<1>(*row));
      if (!refs || !materials::validate_id_list(*refs)) return corrupt();
      for (const MaterialRef& ref : *refs) {
        KV_TRY(const std::uint64_t version, vocab::records::parse_version_text(ref.version));
        KV_TRY(auto item, mapped(connection.query_optional<std::string, std::int64_t, std::int64_t, std::string,
                                                           std::string, std::string, std::string, bool, std::string,
                                                           std::string>(kItemByRef, ref.material_id, version)));
        if (!item) return corrupt();
        page.inputs.push_back(summary_of(*item));
      }
    }
    // Newest run first, starting before the run the cursor names.
    std::size_t end = task.runs.size();
    if (runs_cursor) {
      const auto named = std::ranges::find(task.runs, *runs_cursor, &domain::task::Run::id);
      if (named == task.runs.end()) return std::unexpected(ApplicationError::InvalidInput);
      end = static_cast<std::size_t>(named - task.runs.begin());
    }
    Budget budget(runs_limit, kRunsBudget);
    for (std::size_t i = end; i-- > 0;) {
      const domain::task::Run& run = task.runs[i];
      KV_TRY(const auto counts, run_counts(connection, task_id, run.id));
      RunMaterialsSummary summary{run.id, run.dispatched_revision, covered_revision(run), counts.first, counts.second};
      if (!budget.take(page.runs.size(), json::to_text(summary).size())) {
        page.runs_next_after = page.runs.back().run_id;
        break;
      }
      page.runs.push_back(std::move(summary));
    }
    page.editable = task.current_revision_is_free();
    if (!page.editable) page.edit_blocker = std::string(kInputsFrozenText);
    page.runs_total = task.runs.size();
    if (!fits(page)) return corrupt();
    return page;
  });
}

Result<RunMaterialsPage> page_run_materials(TaskStore& store, std::string_view task_id, std::string_view run_id,
                                            std::optional<std::uint32_t> revision_cursor,
                                            std::uint16_t input_groups_limit,
                                            std::optional<std::string_view> outputs_cursor,
                                            std::uint16_t outputs_limit) {
  std::optional<OutputsCursor> after;
  if (outputs_cursor) {
    KV_TRY(OutputsCursor decoded, decode_outputs_cursor(*outputs_cursor, task_id, run_id));
    after.emplace(std::move(decoded));
  }
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<RunMaterialsPage> {
    KV_TRY(const LoadedTask loaded, replay_task(connection, store.project_id, task_id));
    KV_TRY(const domain::task::Run* run, run_of(loaded.task, run_id));
    RunMaterialsPage page;
    page.task_id = std::string(task_id);
    page.run_id = std::string(run_id);
    page.revision = run->dispatched_revision;
    page.adopted_revision = covered_revision(*run);
    KV_TRY(const auto counts, run_counts(connection, task_id, run_id));
    page.input_groups_total = counts.first;
    page.outputs_total = counts.second;

    KV_TRY(auto groups, mapped(connection.query_all<std::int64_t, std::string>(
                            "SELECT revision,record FROM run_material_input_groups\n"
                            "         WHERE task_id=?1 AND run_id=?2 AND (?3 IS NULL OR revision<?3)\n"
                            "         ORDER BY revision DESC LIMIT ?4",
                            task_id, run_id, revision_cursor, static_cast<std::uint32_t>(input_groups_limit) + 1)));
    Budget group_budget(input_groups_limit, kGroupsBudget);
    for (const auto& [revision, record] : groups) {
      KV_TRY(MaterialInputGroup group, read_stored<MaterialInputGroup>(record));
      if (group.revision != revision || group.inputs.size() > kMaxGroupInputs) return corrupt();
      group.revision_adopted = std::ranges::find(run->adopted_revisions, group.revision) != run->adopted_revisions.end();
      if (!group_budget.take(page.input_groups.size(), json::to_text(group).size())) {
        page.input_groups_next_before = page.input_groups.back().revision;
        break;
      }
      page.input_groups.push_back(std::move(group));
    }

    const std::optional<std::string> after_material =
        after ? std::optional(after->material_id) : std::nullopt;
    const std::optional<std::int64_t> after_version = after ? std::optional(after->version) : std::nullopt;
    KV_TRY(auto outputs, mapped(connection.query_all<std::string, std::int64_t, std::int64_t, std::string,
                                                      std::string, std::string, std::string, bool, std::string,
                                                      std::string>(kOutputsQuery, task_id, run_id, after_material,
                                                                   after_version,
                                                                   static_cast<std::uint32_t>(outputs_limit) + 1)));
    const auto cursor_of = [&](const MaterialSummary& output) {
      return outputs_cursor_text(task_id, run_id, output.material_id, output.version);
    };
    Budget output_budget(outputs_limit, kOutputsBudget);
    for (const ItemRow& row : outputs) {
      MaterialSummary output = summary_of(row);
      if (!output_budget.take(page.outputs.size(), json::to_text(output).size())) {
        page.outputs_next_after = cursor_of(page.outputs.back());
        break;
      }
      page.outputs.push_back(std::move(output));
    }

    // Too large as a whole: outputs give way first, then input groups, each
    // keeping one and pointing its cursor at the new last item.
    while (!fits(page) && page.outputs.size() >= 2) {
      page.outputs.pop_back();
      page.outputs_next_after = cursor_of(page.outputs.back());
    }
    while (!fits(page) && page.input_groups.size() >= 2) {
      page.input_groups.pop_back();
      page.input_groups_next_before = page.input_groups.back().revision;
    }
    if (!fits(page)) return corrupt();
    return page;
  });
}

Result<std::uint64_t> count_run_outputs(TaskStore& store, std::string_view task_id, std::string_view run_id) {
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<std::uint64_t> {
    KV_TRY(const LoadedTask loaded, replay_task(connection, store.project_id, task_id));
    KV_TRY_VOID(run_of(loaded.task, run_id));
    KV_TRY(const std::int64_t count,
           mapped(connection.query_one<std::int64_t>(
               "SELECT count(*) FROM material_versions WHERE task_id=?1 AND run_id=?2", task_id, run_id)));
    return static_cast<std::uint64_t>(count);
  });
}

}  // namespace korvelin::application::sqlite
