// Conversation store reads on a real collaboration.sqlite in a temporary
// directory: the cached document while nothing changed (the frequent case:
// one pragma, no parse), after a write of another table through the same
// connection (one read of the temporary table), and a reload after another
// connection's commit; and the activity write of the feed buffer's flush.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "bench/temp_directory.hpp"

namespace {

namespace store = korvelin::collab::store;

using korvelin::bench::TempDirectory;

std::string database_file(const TempDirectory& dir) { return dir.path() + "/collaboration.sqlite"; }

store::CollaborationStore open_store(const TempDirectory& dir) {
  auto opened = store::open_collaboration_store(database_file(dir), "project-1", true);
  if (!opened) std::abort();
  return std::move(*opened);
}

void BM_LoadCachedDocument(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_store(dir);
  for (auto _ : state) benchmark::DoNotOptimize(store::load_lab_state(s));
}
BENCHMARK(BM_LoadCachedDocument)->UseRealTime();

void BM_LoadAfterOwnWriteOfAnotherTable(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_store(dir);
  for (auto _ : state) {
    state.PauseTiming();
    (void)s.connection.execute("INSERT INTO lab_commands(id,request) VALUES('x','r') ON CONFLICT(id) DO NOTHING");
    (void)s.connection.execute("DELETE FROM lab_commands");
    state.ResumeTiming();
    benchmark::DoNotOptimize(store::load_lab_state(s));
  }
}
BENCHMARK(BM_LoadAfterOwnWriteOfAnotherTable)->UseRealTime();

void BM_ReloadAfterForeignCommit(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_store(dir);
  auto other = korvelin::support::sqlite::Connection::open(database_file(dir), {});
  if (!other) std::abort();
  const std::string text = korvelin::collab::lab_state::LabState::initial("project-1").to_json();
  for (auto _ : state) {
    state.PauseTiming();
    (void)other->execute("UPDATE lab_state SET state=?1", text);
    state.ResumeTiming();
    benchmark::DoNotOptimize(store::load_lab_state(s));
  }
}
BENCHMARK(BM_ReloadAfterForeignCommit)->UseRealTime();

void BM_WriteActivity(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_store(dir);
  korvelin::collab::lab_state::ChatTurn turn;
  turn.id = "turn-1";
  (void)s.connection.execute("INSERT INTO turns(id,session,active,record) VALUES('turn-1','s',1,?1)",
                             korvelin::json::to_text(turn));
  korvelin::collab::lab_state::ActivityRecord record;
  record.id = "act-1";
  record.turn_id = "turn-1";
  record.instance_id = "inst";
  record.kind = korvelin::collab::lab_state::ActivityKind::command;
  record.status = korvelin::collab::lab_state::ActivityStatus::started;
  record.summary = std::string(200, 's');
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvelin::collab::store::write_activity(s, record, std::nullopt, false));
  }
}
BENCHMARK(BM_WriteActivity)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
