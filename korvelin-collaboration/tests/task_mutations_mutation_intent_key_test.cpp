// Revise and reopen requests inside a task mutation intent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "korvelin-collaboration/task_mutations/mutation_intent_key.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ task mutation key

task_mutations::ReviseRequest revise() {
  return task_mutations::ReviseRequest{"task-1", "7", 2,
                       domain::Requirements{"goal \"g\"", "scope\nline", {"d"}, {"c1", "c2"}, std::nullopt},
                       "why"};
}
const std::string revise_text =
    R"({"task_id":"task-1","expected_version":"7","expected_revision":2,"requirements":{"goal":"goal \"g\"",)"
    R"("work_scope":"scope\nline","deliverables":["d"],"acceptance_criteria":["c1","c2"]},"reason":"why"})";
const task_mutations::ReopenRequest reopen{"task-1", "7", task_mutations::ReopenDestination::rework, "again"};
const std::string reopen_text =
    R"({"task_id":"task-1","expected_version":"7","destination":"rework","reason":"again"})";

TEST(MutationIntentKeyValue, WritesOperationThenRequest) {
  expect_round_trip(task_mutations::MutationIntentKey{revise()},
                    R"({"operation":"revise","request":)" + revise_text + "}");
  expect_round_trip(task_mutations::MutationIntentKey{reopen},
                    R"({"operation":"reopen","request":)" + reopen_text + "}");
  task_mutations::ReviseRequest ruled = revise();
  ruled.requirements.fine_rules = domain::FineToolRules{domain::fine_tool_rules::AllAsk{}};
  expect_round_trip(task_mutations::MutationIntentKey{ruled},
                    R"({"operation":"revise","request":{"task_id":"task-1","expected_version":"7",)"
                    R"("expected_revision":2,"requirements":{"goal":"goal \"g\"","work_scope":"scope\nline",)"
                    R"("deliverables":["d"],"acceptance_criteria":["c1","c2"],"fine_rules":{"mode":"all_ask"}},)"
                    R"("reason":"why"}})");

  // Every accepted shape writes back as the one text the two sources compare.
  expect_reads<task_mutations::MutationIntentKey>({
      {R"({"request":)" + revise_text + R"(,"operation":"revise"})", revise()},
      {R"(["revise",)" + revise_text + "]", revise()},
      {R"({"operation":"reopen","note":1,"request":{"reason":"again","destination":{"rework":null},)"
       R"("expected_version":"7","task_id":"task-1"}})",
       reopen},
      {R"({"operation":"revise","request":["task-1","7",2,["goal \"g\"","scope\nline",["d"],["c1","c2"],null],"why"]})",
       revise()},
      {R"({"operation":"reopen","request":["task-1","7","rework","again"]})", reopen},
      {R"({"operation":"revise","request":{"task_id":"task-1","expected_version":"7","expected_revision":2,)"
       R"("requirements":{"goal":"goal \"g\"","work_scope":"scope\nline","deliverables":["d"],)"
       R"("acceptance_criteria":["c1","c2"],"fine_rules":null},"reason":"why"}})",
       revise()},
  });
}

TEST(MutationIntentKeyValue, RefusesWithTheOwnersWords) {
  const auto key = [](std::string_view operation, std::string_view request) {
    return R"({"operation":")" + std::string(operation) + R"(","request":)" + std::string(request) + "}";
  };
  std::string with_title = revise_text;
  with_title.replace(with_title.find(R"("goal")"), 0, R"("title":"t",)");
  expect_refusals<task_mutations::MutationIntentKey>({
      {key("Revise", revise_text), "unknown variant `Revise`, expected `reopen` or `revise`"},
      {R"({"operation":"revise"})", "missing field `request`"},
      {R"({"request":{}})", "missing field `operation`"},
      {key("revise", reopen_text),
       "unknown field `destination`, expected one of `task_id`, `expected_version`, "
       "`expected_revision`, `requirements`, `reason`"},
      {key("reopen", revise_text),
       "unknown field `expected_revision`, expected one of `task_id`, "
       "`expected_version`, `destination`, `reason`"},
      {key("revise", with_title),
       "unknown field `title`, expected one of `goal`, `work_scope`, `deliverables`, `acceptance_criteria`, "
       "`fine_rules`"},
      {key("reopen", R"({"task_id":"t","expected_version":7,"destination":"review","reason":"r"})"),
       "invalid type: integer `7`, expected a string"},
      {key("reopen", R"({"task_id":"t","expected_version":"7","destination":"Review","reason":"r"})"),
       "unknown variant `Review`, expected `review` or `rework`"},
      {key("reopen", R"({"task_id":"t","expected_version":"7","reason":"r"})"), "missing field `destination`"},
      {key("revise", R"({"task_id":"t","expected_version":"7","expected_revision":4294967296,"requirements":)"
                     R"({"goal":"g","work_scope":"s","deliverables":[],"acceptance_criteria":[]},"reason":"r"})"),
       "invalid value: integer `4294967296`, expected u32"},
      {key("revise", R"(["t","7",1,["g","s",[],[]]])"),
       "invalid length 4, expected struct ReviseRequest with 5 elements"},
      {key("reopen", R"(["t","7","review"])"), "invalid length 3, expected struct ReopenRequest with 4 elements"},
      {key("revise", R"({"task_id":"t","expected_version":"7","expected_revision":1,"requirements":["g","s",[]],)"
                     R"("reason":"r"})"),
       "invalid length 3, expected struct RequirementsInput with 5 elements"},
  });
  expect_refusals<task_mutations::MutationIntentKey>({
      {R"({"operation":"reopen","operation":"reopen","request":)" + reopen_text + "}", "duplicate field `operation`"},
  }, text_only);
}

}  // namespace
}  // namespace korvelin::collab
