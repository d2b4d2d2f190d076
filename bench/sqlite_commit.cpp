// Commits per second of the stores' write shape: one immediate transaction,
// one insert, commit, on a WAL database with synchronous=NORMAL.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "korvelin-support/sqlite/connection.hpp"

namespace sq = korvelin::support::sqlite;

namespace {

void SqliteImmediateCommit(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "korvelin-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  {
    auto opened = sq::Connection::open(dir + "/bench.sqlite", {});
    if (!opened) {
      state.SkipWithError(opened.error().describe().c_str());
      return;
    }
    sq::Connection db = std::move(*opened);
    if (!db.set_journal_mode(sq::JournalMode::Wal) || !db.set_synchronous(sq::Synchronous::Normal) ||
        !db.execute("CREATE TABLE commands(id INTEGER PRIMARY KEY, request TEXT NOT NULL)")) {
      state.SkipWithError("set-up failed");
      return;
    }
    const std::string request(200, 'r');
    for (auto _ : state) {
      auto tx = db.begin_immediate();
      if (!tx || !db.execute("INSERT INTO commands(request) VALUES(?1)", request) || !tx->commit()) {
        state.SkipWithError("commit failed");
        break;
      }
    }
    state.counters["commits"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(SqliteImmediateCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
