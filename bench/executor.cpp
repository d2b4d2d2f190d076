// Conversation commands end to end on a real collaboration.sqlite: each
// command reads, parses, changes, serialises and writes the whole state
// document and journals its request in one immediate transaction, then swaps
// the cached document. The document holds 30 agent instances (each with one
// earlier version kept) and 20 approvals, and grows with the conversation's
// messages: every message adds the coordinator turn's summary report and a
// dismissed wake-up message id. The argument is the number of messages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/lab_state_fixture.hpp"
#include "bench/temp_directory.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/json/value.hpp"

namespace {

namespace collab = korvelin::collab;
namespace store = korvelin::collab::store;
namespace json = korvelin::json;
using korvelin::bench::TempDirectory;

std::string n(const char* prefix, std::int64_t i) { return std::string(prefix) + std::to_string(i); }

collab::lab_state::LabState conversation_state(std::int64_t messages) {
  collab::lab_state::LabState state = collab::lab_state::LabState::initial("project-1");
  state.coordinator = collab::lab_state::Coordinator{"instance-0", "session-0"};
  korvelin::bench::add_instances(state, 30, 1);
  for (int i = 0; i < 20; ++i) {
    korvelin::application::Approval approval;
    approval.id = n("approval-", i);
    approval.task_id = n("task-", i);
    approval.instance_id = n("instance-", i % 30);
    approval.kind = "dispatch";
    approval.summary = "把第二阶段的数据清洗交给成员执行";
    approval.payload = *json::parse_value(R"({"call":"call-1","task_id":"task-1","resolved":false})");
    approval.decision = i % 3 == 0 ? std::optional(true) : std::nullopt;
    state.approvals[approval.id] = approval;
  }
  for (std::int64_t i = 0; i < messages; ++i) {
    collab::summary::SummaryReport report;
    report.turn_id = n("turn-", i);
    report.sequence = static_cast<std::uint64_t>(i);
    report.coordinator_id = "instance-0";
    report.summary = "Split the import into three runs; the second waits for the schema review. 已确认范围。";
    state.summary_reports[report.turn_id] = report;
    state.dismissed_wakeup_messages.insert(n("message-", i));
  }
  return state;
}

// A store whose document holds `messages` messages' worth of entries.
store::CollaborationStore open_conversation(const TempDirectory& dir, std::int64_t messages) {
  auto opened = store::open_collaboration_store(dir.path() + "/collaboration.sqlite", "project-1", true);
  if (!opened) std::abort();
  const std::string text = conversation_state(messages).to_json();
  if (!opened->connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", text)) std::abort();
  return std::move(*opened);
}

// A command that changes one switch: the document keeps its size, so every
// iteration costs the same.
void run_commands(benchmark::State& state, store::CollaborationStore& s) {
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string id = n("cmd-", i++);
    auto outcome = store::execute_command<void>(
        s, id, std::nullopt,
        [&] { return store::CommandRequest::write_kind_and_number(std::nullopt, "approve_coordinator_wakeup",
                                                                  static_cast<std::uint64_t>(i)); },
        [&](collab::lab_state::LabState& document) -> store::StoreResult<void> {
          document.coordinator_wakeup_approved_through = static_cast<std::uint64_t>(i);
          return {};
        });
    if (!outcome || outcome->replayed) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["document_bytes"] =
      static_cast<double>(store::read_state_text(s).value_or(std::string()).size());
}

void BM_CommandByMessages(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_conversation(dir, state.range(0));
  run_commands(state, s);
}
BENCHMARK(BM_CommandByMessages)->Arg(10)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A repeated command: the journal look-up alone, no document read.
void BM_ReplayedCommand(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_conversation(dir, 300);
  const store::Change<void> change = [](collab::lab_state::LabState& document) -> store::StoreResult<void> {
    document.team_enabled = !document.team_enabled;
    return {};
  };
  const auto request = [] { return store::CommandRequest::write_kind_and_flag(std::nullopt, "team_enabled", false); };
  if (!store::execute_command<void>(s, "once", std::nullopt, request, change)) std::abort();
  for (auto _ : state) {
    auto outcome = store::execute_command<void>(s, "once", std::nullopt, request, change);
    if (!outcome || !outcome->replayed) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplayedCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
