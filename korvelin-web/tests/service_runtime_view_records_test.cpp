#include <gtest/gtest.h>

#include <limits>

#include "korvelin-support/json/record.hpp"
#include "korvelin-web/service/runtime_view_records.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;

template <class View>
View view_of(ViewScope scope) {
  View view;
  view.project_id = "p";
  view.conversation_id = "c";
  view.scope = std::move(scope);
  return view;
}

ProcessResourcesView resources_of(ViewScope scope) {
  ProcessResourcesView view;
  view.owner = view_of<ProcessOwnership>(std::move(scope));
  return view;
}

TEST(RuntimeViewsRecords, NativeViewsWithoutAttempts) {
  EXPECT_EQ(json::to_text(view_of<NativeQuotaView>(view_scope::Coordinator{})),
            R"({"project_id":"p","conversation_id":"c","scope":{"kind":"coordinator"},)"
            R"("coverage":"reported_only","attempts":[]})");
  EXPECT_EQ(json::to_text(view_of<NativeBackgroundView>(view_scope::Run{"t-1", "r-1"})),
            R"({"project_id":"p","conversation_id":"c","scope":{"kind":"run","task_id":"t-1","run_id":"r-1"},)"
            R"("source":null,"coverage":"reported_only","attempts":[]})");
}

TEST(RuntimeViewsRecords, AttemptsCarryTheirEvidenceOrNull) {
  auto view = view_of<NativeBackgroundView>(view_scope::Coordinator{});
  view.source = "claude_task_lifecycle";
  view.attempts.push_back({"a1", "s1", "i1", true, std::nullopt});
  view.attempts.push_back({"a2", "s2", "i1", false, json::Value{{"incomplete", false}, {"tasks", json::Value::array()}}});
  EXPECT_EQ(json::to_text(view),
            R"({"project_id":"p","conversation_id":"c","scope":{"kind":"coordinator"},"source":"claude_task_lifecycle",)"
            R"("coverage":"reported_only","attempts":[)"
            R"({"attempt_id":"a1","session_id":"s1","instance_id":"i1","observation_current":true,"evidence":null},)"
            R"({"attempt_id":"a2","session_id":"s2","instance_id":"i1","observation_current":false,)"
            R"("evidence":{"incomplete":false,"tasks":[]}}]})");
}

TEST(RuntimeViewsRecords, ProcessResourcesView) {
  auto view = resources_of(view_scope::Coordinator{});
  view.owner.state = ProcessObservationState::NotSelected;
  EXPECT_EQ(json::to_text(view),
            R"({"project_id":"p","conversation_id":"c","scope":{"kind":"coordinator"},"state":"not_selected",)"
            R"("instance_id":null,"session_id":null,"attempt_id":null,"observation_current":false,"reading":null})");

  ProcessResourceReading reading;
  reading.source = "linux_proc";
  reading.state = ProcessReadingState::Partial;
  reading.observed_at_ms = 1'700'000'000'000u;
  reading.cpu_percent = std::numeric_limits<double>::quiet_NaN();  // not measured: null
  reading.memory_bytes = 4096u;
  reading.sample_interval_ms = 1000u;
  reading.process_count = 3;  // more than listed: the list was cut
  reading.uncertain_process_count = 1;
  reading.list_truncated = true;
  reading.processes.push_back({41, std::nullopt, true, 0.0, 1000u, 2048u});
  reading.processes.push_back({42, 41u, false, 100.0, std::nullopt, std::nullopt});
  view = resources_of(view_scope::Run{"t", "r"});
  view.owner.state = ProcessObservationState::NeedsReconciliation;
  view.owner.instance_id = "i1";
  view.owner.session_id = "s1";
  view.owner.attempt_id = "a1";
  view.observation_current = true;
  view.reading = reading;
  EXPECT_EQ(json::to_text(view),
            R"({"project_id":"p","conversation_id":"c","scope":{"kind":"run","task_id":"t","run_id":"r"},)"
            R"("state":"needs_reconciliation","instance_id":"i1","session_id":"s1","attempt_id":"a1",)"
            R"("observation_current":true,"reading":{"source":"linux_proc","state":"partial",)"
            R"("observed_at_ms":1700000000000,"cpu_percent":null,"memory_bytes":4096,"sample_interval_ms":1000,)"
            R"("process_count":3,"uncertain_process_count":1,"list_truncated":true,"processes":[)"
            R"({"pid":41,"parent_pid":null,"root":true,"cpu_percent":0.0,"cpu_interval_ms":1000,"memory_bytes":2048},)"
            R"({"pid":42,"parent_pid":41,"root":false,"cpu_percent":100.0,"cpu_interval_ms":null,"memory_bytes":null}]}})");
}

TEST(RuntimeViewsRecords, StateWords) {
  const std::string_view observation[] = {"observing",    "starting",    "stopping",     "needs_reconciliation",
                                          "not_selected", "not_started", "not_observed", "not_running",
                                          "ended",        "withdrawn",   "identity_unavailable", "unavailable"};
  for (std::size_t i = 0; i < std::size(observation); ++i) {
    EXPECT_EQ(json::word(static_cast<ProcessObservationState>(i)), observation[i]);
  }
  const std::string_view reading[] = {"observed", "partial", "ended", "not_observed", "identity_unavailable",
                                      "unavailable"};
  for (std::size_t i = 0; i < std::size(reading); ++i) {
    EXPECT_EQ(json::word(static_cast<ProcessReadingState>(i)), reading[i]);
  }
}

}  // namespace
}  // namespace korvelin::web
