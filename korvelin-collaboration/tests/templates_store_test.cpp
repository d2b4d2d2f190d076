// The templates database on real files: opening and its header, the
// built-in templates, the journalled commands and the reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "korvelin-collaboration/templates/templates_store.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace templates = korvelin::collab::templates;
namespace tc = korvelin::collab::templates::template_command;
namespace db = korvelin::support::sqlite;
using korvelin::application::TemplateRef;
using Kind = korvelin::vocab::CollaborationErrorKind;
using db::testing::open_file;
using db::testing::TempDir;
using templates::TemplateCommand;
using templates::TemplateView;

std::int64_t count(db::Connection& c, std::string_view sql) {
  auto row = c.query_one<std::int64_t>(sql);
  EXPECT_TRUE(row.has_value()) << sql;
  return row ? *row : -1;
}

// The rows of both tables, to show that a refused command wrote nothing.
std::int64_t rows(db::Connection& c) {
  return count(c, "SELECT (SELECT count(*) FROM templates)*1000+(SELECT count(*) FROM template_commands)");
}

korvelin::application::PlanDefinition definition(std::string name) {
  auto plan = templates::builtin_templates()[0].definition;
  plan.name = std::move(name);
  return plan;
}

class TemplatesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = templates::open(path_);
    ASSERT_TRUE(opened.has_value()) << opened.error().name();
    connection_.emplace(std::move(*opened));
  }
  db::Connection& c() { return *connection_; }

  TemplateView apply(std::string_view id, const TemplateCommand& command) {
    auto result = templates::apply_command(c(), id, command);
    EXPECT_TRUE(result.has_value()) << id << ": " << result.error().name();
    return result.value_or(TemplateView{});
  }
  // A refused command: its kind, and nothing written.
  Kind refused(std::string_view id, const TemplateCommand& command) {
    const std::int64_t before = rows(c());
    auto result = templates::apply_command(c(), id, command);
    EXPECT_FALSE(result.has_value()) << id;
    EXPECT_EQ(rows(c()), before) << id;
    return result ? Kind::InvalidInput : result.error();
  }

  TempDir dir_;
  std::string path_ = dir_.file("templates.sqlite");
  std::optional<db::Connection> connection_;
};

TEST_F(TemplatesStore, NewFileHasItsHeaderSettingsAndTheTwoBuiltins) {
  EXPECT_EQ(*c().read_i64(db::Pragma::ApplicationId), db::application_id_of("KVTP"));
  EXPECT_EQ(*c().read_i64(db::Pragma::UserVersion), 1);
  EXPECT_EQ(*c().journal_mode(), "wal");
  EXPECT_EQ(count(c(), "PRAGMA synchronous"), 2) << "FULL";
  EXPECT_EQ(*c().query_all<std::string>("SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{
                "CREATE TABLE template_commands(id TEXT PRIMARY KEY,request TEXT NOT NULL,result TEXT NOT NULL)",
                "CREATE TABLE templates(id TEXT NOT NULL,version INTEGER NOT NULL,record TEXT NOT NULL,PRIMARY "
                "KEY(id,version))"}));

  const auto listed = templates::list_latest(c());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(*listed, templates::builtin_templates());
  EXPECT_EQ((*listed)[0].template_id, "builtin-idea-validation");
  EXPECT_EQ((*listed)[1].template_id, "builtin-results-report");

  // The stored form of a built-in, byte for byte.
  EXPECT_EQ(*c().query_one<std::string>("SELECT record FROM templates WHERE id='builtin-idea-validation'"),
            R"({"template_id":"builtin-idea-validation","version":"1","builtin":true,"copied_from":null,)"
            R"("definition":{"name":"idea 调研与最小验证","description":"从问题与已有证据开始，自行调整步骤与依赖，再进行有界验证。",)"
            R"("roles":[{"role_id":"researcher","label":"研究执行者","instructions":"围绕任务问题收集可核对的证据，区分观察、解释与未知，记录已有产物和剩余工作。"}],)"
            R"("steps":[{"step_id":"research","title":"问题与已有工作","role_id":"researcher","requirements":)"
            R"({"goal":"明确研究问题、已有工作和重要未知。","work_scope":"当前 Project 已授权的材料与工作范围；执行前补全具体资源边界。",)"
            R"("deliverables":["问题与已有工作的证据与结论"],"acceptance_criteria":["结果可追溯到来源或检查，说明限制与未解决问题。"]},)"
            R"("depends_on":[],"review_policy":"coordinator_or_user","execution":{"model":{"kind":"inherit"},)"
            R"("tools":{"kind":"inherit"},"per_run_max_turns":null}},)"
            R"({"step_id":"validate","title":"最小验证","role_id":"researcher","requirements":)"
            R"({"goal":"针对最有判别力的未知执行已授权的最小验证。","work_scope":"当前 Project 已授权的材料与工作范围；执行前补全具体资源边界。",)"
            R"("deliverables":["最小验证的证据与结论"],"acceptance_criteria":["结果可追溯到来源或检查，说明限制与未解决问题。"]},)"
            R"("depends_on":["research"],"review_policy":"coordinator_or_user","execution":{"model":{"kind":"inherit"},)"
            R"("tools":{"kind":"inherit"},"per_run_max_turns":null}}]}})");

  const auto& report = (*listed)[1].definition;
  EXPECT_EQ(report.name, "已有结果到分析报告");
  EXPECT_EQ(report.description, "核对已有结果，形成有来源和适用条件的分析报告。");
  ASSERT_EQ(report.steps.size(), 2u);
  EXPECT_EQ(report.steps[1].step_id, "report");
  EXPECT_EQ(report.steps[1].requirements.goal, "比较关键结果，解释证据并形成可使用的报告。");
  EXPECT_EQ(report.steps[1].requirements.deliverables, std::vector<std::string>{"分析报告的证据与结论"});
  EXPECT_EQ(report.steps[1].depends_on, std::vector<std::string>{"inspect"});
  EXPECT_EQ(report.roles, templates::builtin_templates()[0].definition.roles);

  // Reopening finds the file as it is and seeds nothing again.
  connection_.reset();
  auto reopened = templates::open(path_);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(rows(*reopened), 2000);
}

TEST_F(TemplatesStore, CreateUpdateAndCopyMakeVersions) {
  const TemplateView created = apply("c1", tc::Create{"t1", definition("first"), std::nullopt});
  EXPECT_EQ(created, (TemplateView{"t1", "1", false, std::nullopt, definition("first")}));

  EXPECT_EQ(refused("u0", tc::Update{"t1", "01", definition("second")}), Kind::VersionConflict);
  EXPECT_EQ(refused("u0", tc::Update{"t1", "2", definition("second")}), Kind::VersionConflict);
  const TemplateView updated = apply("u1", tc::Update{"t1", "1", definition("second")});
  EXPECT_EQ(updated, (TemplateView{"t1", "2", false, std::nullopt, definition("second")}));
  EXPECT_EQ(templates::read_template(c(), "t1"), updated);
  EXPECT_EQ(templates::read_template(c(), "t1", "1"), created);
  EXPECT_EQ(templates::read_template(c(), "t1", "002"), updated);

  // A copy starts at version 1 from exactly the expected version.
  const TemplateView copied = apply("k1", tc::Copy{"t1", "1", "t2", "  copy of first "});
  EXPECT_EQ(copied, (TemplateView{"t2", "1", false, TemplateRef{"t1", "1"}, definition("  copy of first ")}));
  // An update keeps where the template was copied from.
  EXPECT_EQ(apply("u2", tc::Update{"t2", "1", definition("third")}).copied_from, (TemplateRef{"t1", "1"}));

  // Built-ins are copied, never updated.
  EXPECT_EQ(refused("u3", tc::Update{"builtin-idea-validation", "1", definition("x")}), Kind::Forbidden);
  const TemplateView from_builtin = apply("k2", tc::Copy{"builtin-idea-validation", "1", "mine", "我的模板"});
  EXPECT_FALSE(from_builtin.builtin);
  EXPECT_EQ(from_builtin.copied_from, (TemplateRef{"builtin-idea-validation", "1"}));
  EXPECT_EQ(from_builtin.definition, definition("我的模板"));

  // A template made from another names it.
  const TemplateView derived = apply("c2", tc::Create{"t3", definition("d"), TemplateRef{"t1", "2"}});
  EXPECT_EQ(derived.copied_from, (TemplateRef{"t1", "2"}));

  const auto listed = templates::list_latest(c());
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> latest;
  for (const auto& view : *listed) latest.push_back(view.template_id + "@" + view.version);
  EXPECT_EQ(latest, (std::vector<std::string>{"builtin-idea-validation@1", "builtin-results-report@1", "mine@1",
                                              "t1@2", "t2@2", "t3@1"}));
}

TEST_F(TemplatesStore, RefusedCommandsWriteNothing) {
  apply("c1", tc::Create{"t1", definition("first"), std::nullopt});
  auto no_steps = definition("empty");
  no_steps.steps.clear();
  struct Case {
    const char* name;
    std::string id;
    TemplateCommand command;
    Kind expected;
  };
  const std::vector<Case> cases{
      {"create onto an existing id", "x1", tc::Create{"t1", definition("a"), std::nullopt}, Kind::VersionConflict},
      {"create onto a built-in id", "x2", tc::Create{"builtin-results-report", definition("a"), std::nullopt},
       Kind::VersionConflict},
      {"copy onto an existing id", "x3", tc::Copy{"builtin-results-report", "1", "t1", "n"}, Kind::VersionConflict},
      {"create from a missing version", "x4", tc::Create{"t9", definition("a"), TemplateRef{"t1", "5"}},
       Kind::NotFound},
      {"create from an invalid version", "x5", tc::Create{"t9", definition("a"), TemplateRef{"t1", "0"}},
       Kind::InvalidInput},
      {"update of a missing template", "x6", tc::Update{"nope", "1", definition("a")}, Kind::NotFound},
      {"update with a version that is no number", "x7", tc::Update{"t1", "+1", definition("a")},
       Kind::InvalidInput},
      {"copy of a missing version", "x8", tc::Copy{"t1", "7", "t9", "n"}, Kind::NotFound},
      {"copy with a blank name", "x9", tc::Copy{"t1", "1", "t9", " \t\u3000"}, Kind::InvalidInput},
      {"copy with a name over 16384 bytes", "x10", tc::Copy{"t1", "1", "t9", std::string(16385, 'n')},
       Kind::InvalidInput},
      {"copy to an id with a line feed", "x11", tc::Copy{"t1", "1", "t\n9", "n"}, Kind::InvalidInput},
      {"create with an empty id", "x12", tc::Create{"", definition("a"), std::nullopt}, Kind::InvalidInput},
      {"a definition the plan check refuses", "x13", tc::Create{"t9", no_steps, std::nullopt}, Kind::InvalidPlan},
      {"an update the plan check refuses", "x14", tc::Update{"t1", "1", no_steps}, Kind::InvalidPlan},
      {"a text that is not UTF-8", "x15", tc::Create{"t9", definition("bad \xff"), std::nullopt},
       Kind::InvalidInput},
      {"a blank command id", "  ", tc::Create{"t9", definition("a"), std::nullopt}, Kind::InvalidInput},
      {"a command id over 512 bytes", std::string(513, 'c'), tc::Create{"t9", definition("a"), std::nullopt},
       Kind::InvalidInput},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(refused(test.id, test.command), test.expected);
  }
  // A name of exactly 16384 bytes is accepted, and so is a 512-byte command id.
  EXPECT_EQ(apply(std::string(512, 'c'), tc::Copy{"t1", "1", "t9", std::string(16384, 'n')}).definition.name.size(),
            16384u);
}

TEST_F(TemplatesStore, RepeatedCommandsReplayOrConflict) {
  const TemplateCommand create = tc::Create{"t1", definition("first"), std::nullopt};
  const TemplateView first = apply("c1", create);
  apply("u1", tc::Update{"t1", "1", definition("second")});
  const std::int64_t before = rows(c());

  // Even after a later update, the same request under the same id gives the
  // first result and writes nothing.
  EXPECT_EQ(templates::apply_command(c(), "c1", create), first);
  EXPECT_EQ(templates::apply_command(c(), "u1", TemplateCommand{tc::Update{"t1", "1", definition("second")}})->version,
            "2");
  EXPECT_EQ(rows(c()), before);

  // Any difference in the request is a conflict, whatever the state.
  EXPECT_EQ(refused("c1", tc::Create{"t1", definition("First"), std::nullopt}), Kind::IdempotencyConflict);
  EXPECT_EQ(refused("c1", tc::Copy{"t1", "1", "t5", "n"}), Kind::IdempotencyConflict);
  EXPECT_EQ(refused("u1", tc::Update{"t1", "01", definition("second")}), Kind::IdempotencyConflict);

  // The journal holds the externally tagged request, keys in order.
  const auto request = c().query_one<std::string>("SELECT request FROM template_commands WHERE id='u1'");
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(request->starts_with(R"({"Update":{"template_id":"t1","expected_version":"1","definition":{"name":"second",)"))
      << *request;
  const auto copy_request = korvelin::json::to_text(TemplateCommand{tc::Copy{"a", "1", "b", "n"}});
  EXPECT_EQ(copy_request, R"({"Copy":{"template_id":"a","expected_version":"1","new_template_id":"b","name":"n"}})");
  EXPECT_TRUE(korvelin::json::to_text(create).ends_with(R"(,"copied_from":null}})"));

  // A stored result that no longer reads is a damaged store.
  ASSERT_TRUE(c().execute("UPDATE template_commands SET result='{' WHERE id='c1'"));
  EXPECT_EQ(templates::apply_command(c(), "c1", create), std::unexpected(Kind::CorruptStore));
}

TEST_F(TemplatesStore, ReadsCheckTheirArguments) {
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> version;
    Kind expected;
  };
  const std::vector<Case> cases{
      {"version 0", "builtin-idea-validation", "0", Kind::InvalidInput},
      {"empty version", "builtin-idea-validation", "", Kind::InvalidInput},
      {"signed version", "builtin-idea-validation", "+1", Kind::InvalidInput},
      {"version with a space", "builtin-idea-validation", " 1", Kind::InvalidInput},
      {"version past the largest", "builtin-idea-validation", "9223372036854775808", Kind::InvalidInput},
      {"version that does not exist", "builtin-idea-validation", "2", Kind::NotFound},
      {"template that does not exist", "nope", std::nullopt, Kind::NotFound},
      {"blank id", " ", std::nullopt, Kind::InvalidInput},
      {"id over 512 bytes", std::string(513, 'i'), std::nullopt, Kind::InvalidInput},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto read = test.version ? templates::read_template(c(), test.id, *test.version)
                                   : templates::read_template(c(), test.id);
    EXPECT_EQ(read, std::unexpected(test.expected));
  }
  EXPECT_EQ(templates::read_template(c(), "builtin-idea-validation", "0001")->version, "1");

  // A stored record that does not read is a damaged store, in reads and lists.
  ASSERT_TRUE(c().execute("UPDATE templates SET record='{\"template_id\":1}' WHERE id='builtin-results-report'"));
  EXPECT_EQ(templates::read_template(c(), "builtin-results-report"), std::unexpected(Kind::CorruptStore));
  EXPECT_EQ(templates::list_latest(c()), std::unexpected(Kind::CorruptStore));
}

TEST_F(TemplatesStore, VersionsStopAtTheLargestSignedNumber) {
  EXPECT_EQ(templates::parse_version("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(templates::parse_version("007"), 7);
  EXPECT_EQ(templates::parse_version("9223372036854775808"), std::nullopt);
  EXPECT_EQ(templates::parse_version("99999999999999999999"), std::nullopt);

  TemplateView high{"big", "9223372036854775806", false, std::nullopt, definition("big")};
  ASSERT_TRUE(templates::insert_template(c(), high));
  const TemplateView top = apply("u1", tc::Update{"big", "9223372036854775806", definition("top")});
  EXPECT_EQ(top.version, "9223372036854775807");
  // No version follows the largest: refused before anything is written.
  EXPECT_EQ(refused("u2", tc::Update{"big", "9223372036854775807", definition("over")}), Kind::InvalidInput);
  EXPECT_EQ(templates::read_template(c(), "big"), top);
}

// Another connection holds the write lock past the busy timeout: the command
// is Busy, writes nothing, and succeeds under the same id once the lock is
// gone.
TEST_F(TemplatesStore, ALockHeldElsewhereIsBusy) {
  auto holder = open_file(path_);
  const TemplateCommand create = tc::Create{"t1", definition("first"), std::nullopt};
  {
    auto lock = holder.begin_immediate();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(templates::apply_command(c(), "c1", create), std::unexpected(Kind::Busy));
  }
  EXPECT_EQ(rows(c()), 2000);
  EXPECT_EQ(apply("c1", create).version, "1");
}

TEST(TemplatesOpen, RefusedFilesStayAsTheyWere) {
  struct Case {
    const char* name;
    std::string script;  // run on the file before the opening
    Kind expected;
  };
  const std::vector<Case> cases{
      {"unversioned file with a table", "CREATE TABLE x(a);", Kind::CorruptStore},
      {"unversioned file with only a view", "CREATE VIEW v AS SELECT 1;", Kind::CorruptStore},
      {"unversioned file with a sqliteX table", "CREATE TABLE sqliteX(a);", Kind::CorruptStore},
      {"newer version", "CREATE TABLE x(a); PRAGMA application_id=1263949904; PRAGMA user_version=2;",
       Kind::CorruptStore},
      {"the registry's id", "CREATE TABLE x(a); PRAGMA application_id=1263949895; PRAGMA user_version=1;",
       Kind::CorruptStore},
      {"a version without an id", "CREATE TABLE x(a); PRAGMA user_version=1;", Kind::CorruptStore},
      {"a negative id", "CREATE TABLE x(a); PRAGMA application_id=-1; PRAGMA user_version=1;", Kind::CorruptStore},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    const std::string path = dir.file("templates.sqlite");
    {
      auto c = open_file(path);
      ASSERT_TRUE(c.execute_script(test.script).has_value());
    }
    const std::string before = *open_file(path).query_one<std::string>("SELECT group_concat(name) FROM sqlite_master");
    EXPECT_EQ(templates::open(path), std::unexpected(test.expected));
    auto c = open_file(path);
    EXPECT_EQ(*c.query_one<std::string>("SELECT group_concat(name) FROM sqlite_master"), before);
    EXPECT_EQ(*c.journal_mode(), "delete");
  }

  TempDir dir;
  EXPECT_EQ(templates::open("templates.sqlite"), std::unexpected(Kind::InvalidInput));
  EXPECT_EQ(templates::open(dir.text() + "/"), std::unexpected(Kind::InvalidInput));
  EXPECT_EQ(templates::open(dir.file("missing/templates.sqlite")), std::unexpected(Kind::Storage));
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
