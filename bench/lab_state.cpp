// Decoding and encoding of a busy conversation's state document: 100 agent
// instances (each with two earlier versions), 1,000 message-driven parts
// (questions with answers and native parts, worker retries and resumes, run
// models, dispatch versions and guards) and 100 approvals. The document is
// read and written whole on every command, so this is the per-command cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/lab_state_fixture.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-support/json/value.hpp"

namespace collab = korvelin::collab;
namespace json = korvelin::json;

namespace {

std::string n(const char* prefix, int i) { return std::string(prefix) + std::to_string(i); }

collab::lab_state::LabState busy_state() {
  collab::lab_state::LabState state = collab::lab_state::LabState::initial("proj-bench");
  state.version = 123456;
  state.coordinator = collab::lab_state::Coordinator{"instance-0", "session-0"};
  korvelin::bench::add_instances(state, 100, 2);
  for (int i = 0; i < 1000; ++i) {
    const std::string run = n("run-", i);
    switch (i % 5) {
      case 0: {
        collab::lab_state::Question q;
        q.id = n("question-", i);
        q.task_id = n("task-", i);
        q.run_id = run;
        q.instance_id = n("instance-", i % 100);
        q.question = "Which of the two layouts should the report use for the appendix tables?";
        q.options = {collab::lab_state::QuestionOption{"A", "flat"},
                     collab::lab_state::QuestionOption{"B", std::nullopt}};
        q.answer = "A";
        q.answered_by = "user";
        q.answers = {collab::lab_state::QuestionAnswer{n("answer-", i), "A", "user", 1700000000000, true}};
        q.native =
            collab::lab_state::NativeQuestion{collab::lab_state::ControlBinding{"session-1", "attempt-1", "turn-1"},
                                              "request-1", collab::lab_state::channel_question::Select{{"A", "B"}},
                                              collab::lab_state::NativeResponseDelivery::Resolved, false};
        state.questions[q.id] = q;
        break;
      }
      case 1:
        state.executor_retries[run] = collab::lab_state::ExecutorRetry{
            n("task-", i), "instance-1", "session-1", n("turn-", i), "rate_limited", 1, 0, 1700000015000, false, true};
        break;
      case 2:
        state.worker_resumes[n("session-", i)] =
            collab::lab_state::WorkerAssignment{n("task-", i), run, "instance-2", 3, n("auth-", i), n("session-", i)};
        break;
      case 3:
        state.run_models[run] = collab::lab_state::RunModel{"gpt-5", "medium"};
        state.dispatch_versions[n("call-", i)] = static_cast<std::uint64_t>(i);
        break;
      default:
        state.dispatch_guards[n("task-", i)] =
            collab::dispatch_guard::DispatchGuard{n("origin-", i),
                                                  collab::dispatch_guard::PlanStepRef{"plan-1", n("step-", i)},
                                                  {"src/module/file.cpp", "docs/report.md"},
                                                  {}};
        break;
    }
  }
  for (int i = 0; i < 100; ++i) {
    korvelin::application::Approval approval;
    approval.id = n("approval-", i);
    approval.task_id = n("task-", i);
    approval.instance_id = "instance-0";
    approval.kind = "dispatch";
    approval.summary = "派发任务到执行者";
    approval.payload = *json::parse_value(R"({"automatic":false,"call":"call-1","run":{"run_id":"run-1"}})");
    approval.decision = i % 3 == 0 ? std::optional<bool>{} : std::optional<bool>{true};
    state.approvals[approval.id] = approval;
  }
  return state;
}

void BM_LabStateDecode(benchmark::State& bench) {
  const std::string text = busy_state().to_json();
  for (auto _ : bench) {
    auto state = collab::lab_state::LabState::from_json(text);
    benchmark::DoNotOptimize(state);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(text.size()));
  bench.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LabStateDecode)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LabStateEncode(benchmark::State& bench) {
  const collab::lab_state::LabState state = busy_state();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    std::string text = state.to_json();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(bytes));
  bench.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LabStateEncode)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
