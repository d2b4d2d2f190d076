// Coordinator previews, pending handoffs and handoff contexts.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/handoff/coordinator_preview.hpp"
#include "korvelin-collaboration/handoff/handoff_records.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;

handoff::CoordinatorPreview small_preview() {
  handoff::CoordinatorPreview preview;
  preview.project_id = "p";
  preview.version = "7";
  preview.to = handoff::HandoffIdentity{"c2", "Lead", "0"};
  preview.blockers = {handoff::HandoffBlocker{"pending_approval", std::nullopt, std::nullopt, "主控进程正在等待原生权限答复。"}};
  preview.tasks = {handoff::HandoffTaskPreview{"t", "Title", "3", 1, "running", false, std::nullopt, std::nullopt, {}}};
  preview.summary = "s";
  return preview;
}

constexpr std::string_view kSmallPreview =
    R"({"project_id":"p","version":"7","from":null,"to":{"instance_id":"c2","label":"Lead","version":"0"},)"
    R"("executor_ids":[],"mode":"automatic","requires_handoff":false,"blockers":[{"code":"pending_approval",)"
    R"("task_id":null,"run_id":null,"detail":"主控进程正在等待原生权限答复。"}],"tasks":[{"task_id":"t","title":"Title",)"
    R"("version":"3","revision":1,"status":"running","transfer":false,"from_instance_id":null,"to_instance_id":null,)"
    R"("actions":[]}],"summary":"s"})";

TEST(CoordinatorPreviewForm, WrittenWholeAndClosed) {
  expect_round_trip(small_preview(), kSmallPreview);
  EXPECT_EQ(json::dump(json::to_value(small_preview().blockers.front())),
            R"({"code":"pending_approval","detail":"主控进程正在等待原生权限答复。","run_id":null,"task_id":null})");
  expect_reads<handoff::HandoffBlocker>(
      {{R"(["active_turn",null,"r","d"])", handoff::HandoffBlocker{"active_turn", std::nullopt, "r", "d"}}});
  expect_refusals<handoff::HandoffBlocker>(
      {{R"(["active_turn",null,"r"])", "invalid length 3, expected struct HandoffBlocker with 4 elements"}});
  expect_refusals<handoff::CoordinatorPreview>({
      {R"({"project_id":"p","version":7})", "invalid type: integer `7`, expected a string"},
      {R"({"project_id":"p","version":"7","extra":1})",
       "unknown field `extra`, expected one of `project_id`, `version`, `from`, `to`, `executor_ids`, `mode`, "
       "`requires_handoff`, `blockers`, `tasks`, `summary`"},
      {R"({"project_id":"p","version":"7","executor_ids":[],"mode":"automatic","requires_handoff":false,"blockers":[],)"
       R"("tasks":[]})",
       "missing field `summary`"},
  });
  expect_refusals<handoff::HandoffTaskPreview>({
      {R"({"task_id":"t","title":"T","version":"1","revision":-1,"status":"s","transfer":false,"actions":[]})",
       "invalid value: integer `-1`, expected u32"},
      {R"(["t","T","1",1,"s",false,null,null])",
       "invalid length 8, expected struct HandoffTaskPreview with 9 elements"},
  });
  expect_refusals<handoff::HandoffAction>({
      {R"({"run_id":"r"})", "missing field `kind`"},
      {R"(["rebind",null])", "invalid length 2, expected struct HandoffAction with 3 elements"},
  });
}

TEST(PendingHandoffForm, CommandAndConfirmationRequired) {
  const handoff::PendingHandoff pending{"h", handoff::HandoffConfirmation{small_preview(), ""}};
  const std::string confirmation = R"({"expected_preview":)" + std::string(kSmallPreview) + R"(,"note":""})";
  expect_round_trip(pending, R"({"command_id":"h","confirmation":)" + confirmation + "}");
  expect_reads<handoff::PendingHandoff>(
      {{R"({"status":"x","confirmation":)" + confirmation + R"(,"command_id":"h"})", pending}});
  expect_refusals<handoff::PendingHandoff>({
      {R"({"command_id":"h"})", "missing field `confirmation`"},
      {R"({})", "missing field `command_id`"},
      {R"(["h"])", "invalid length 1, expected struct PendingHandoff with 2 elements"},
  });
  expect_refusals<handoff::HandoffConfirmation>({
      {R"({"note":""})", "missing field `expected_preview`"},
      {R"({"note":"","other":1})", "unknown field `other`, expected `expected_preview` or `note`"},
  });
}

TEST(HandoffContextForm, OptionalInstancesWrittenAsNull) {
  const handoff::HandoffContext context{
      "h", std::nullopt, "c2", {"t1", "t1"}, "", "", handoff::HandoffStatus::Superseded, std::nullopt};
  expect_round_trip(context,
                    R"({"command_id":"h","from_instance_id":null,"to_instance_id":"c2","task_ids":["t1","t1"],)"
                    R"("summary":"","note":"","status":"superseded","turn_id":null})");
  expect_refusals<handoff::HandoffContext>({
      {R"({"command_id":"h","task_ids":[],"summary":null,"note":"","status":"pending"})",
       "invalid type: null, expected a string"},
      {R"({"command_id":"h","task_ids":[],"summary":"","note":"","status":"Pending"})",
       "unknown variant `Pending`, expected one of `pending`, `delivered`, `processed`, `superseded`"},
      {R"({"command_id":"h","summary":"","note":"","status":"pending"})", "missing field `task_ids`"},
      {R"(["h",null,null,[],"","","pending"])", "invalid length 7, expected struct HandoffContext with 8 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab
