// The tool-call journal and turn usage on a real collaboration.sqlite in a
// temporary directory: a claim of a new key (read and insert), the replay
// of a completed key (read, compare, parse the result), and a usage report
// that repeats the stored record (merge and a fold over the session's
// earlier turns, no write) with a growing number of earlier turns.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <tuple>

#include "bench/temp_directory.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/tool_calls.hpp"
#include "korvelin-collaboration/store/turn_evidence.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/value.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace json = korvelin::json;
using korvelin::bench::TempDirectory;

store::CollaborationStore open_store(const TempDirectory& dir) {
  auto opened = store::open_collaboration_store(dir.path() + "/collaboration.sqlite", "project-1", true);
  if (!opened) std::abort();
  return std::move(*opened);
}

const json::Value& arguments() {
  static const json::Value value =
      *json::parse_value(R"({"task_id":"task-1","summary":"done","evidence":["a.txt","b.txt"],"checks":{"ok":true}})");
  return value;
}

void BM_ClaimNewKey(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_store(dir);
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string key = "call-turn-1-" + std::to_string(++n);
    benchmark::DoNotOptimize(store::claim_tool_call(s, key, std::tuple{"s-1", "turn-1", "lab_submit", arguments()}));
  }
}
BENCHMARK(BM_ClaimNewKey)->UseRealTime();

void BM_ReplayCompletedKey(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_store(dir);
  const auto request = std::tuple{"s-1", "turn-1", "lab_submit", arguments()};
  if (!store::claim_tool_call(s, "call-turn-1-37", request)) std::abort();
  if (!store::complete_tool_call(s, "call-turn-1-37", arguments())) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(store::claim_tool_call(s, "call-turn-1-37", request));
}
BENCHMARK(BM_ReplayCompletedKey)->UseRealTime();

// Pricing that does nothing: the store's own work is what is measured.
class NoReservations : public store::TurnCostReservations {
 public:
  store::StoreResult<void> release_unused_reservation(store::CollaborationStore&, std::string_view,
                                                      std::string_view) override {
    return {};
  }
  store::StoreResult<void> meter_turn_usage(store::CollaborationStore&, std::string_view,
                                            korvelin::collab::usage::TurnUsage&,
                                            std::optional<std::string_view>) override {
    return {};
  }
  store::StoreResult<void> rehold_reservation(store::CollaborationStore&, std::string_view) override { return {}; }
  store::StoreResult<void> reconcile_reservations(store::CollaborationStore&) override { return {}; }
};

void BM_RepeatedUsageReport(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_store(dir);
  NoReservations reservations;
  const json::Value report = *json::parse_value(
      R"({"scope":"turn_total","token_coverage":"native_turn","input_includes_cache":true,"input_tokens":1200,)"
      R"("output_tokens":300,"session_cost_usd":0.75})");
  const auto earlier = state.range(0);
  std::string last;
  for (std::int64_t i = 0; i <= earlier; ++i) {
    korvelin::collab::lab_state::ChatTurn turn;
    turn.id = "turn-" + std::to_string(i);
    turn.instance_id = "inst";
    turn.session_id = "s-1";
    turn.attempt_id = "att";
    if (!s.connection.execute("INSERT INTO turns(id,session,active,record,ord) VALUES(?1,'s-1',1,?2,?3)", turn.id,
                              json::to_text(turn), i)) {
      std::abort();
    }
    if (i < earlier && !s.connection.execute("INSERT INTO turn_usage(turn,record) VALUES(?1,?2)", turn.id,
                                             R"({"source":"upstream","scope":"turn_total","metering":{"cost_usd":"0.001"}})")) {
      std::abort();
    }
    last = turn.id;
  }
  if (!store::record_turn_usage(s, last, report, std::nullopt, reservations)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(store::record_turn_usage(s, last, report, std::nullopt, reservations));
}
BENCHMARK(BM_RepeatedUsageReport)->Arg(10)->Arg(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
