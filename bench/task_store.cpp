// Task store throughput on a real lab.sqlite in a temporary directory (WAL,
// synchronous NORMAL): task commands kept and committed one per immediate
// transaction, as the application service writes them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "korvelin-application/sqlite/commands.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/sqlite/store.hpp"

namespace {

namespace store = korvelin::application::sqlite;
namespace domain = korvelin::domain;

class TempDirectory {
 public:
  TempDirectory() {
    std::string base = std::filesystem::temp_directory_path().string() + "/korvelin-bench-XXXXXX";
    path_ = ::mkdtemp(base.data());
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One command per transaction: the idempotency lookup, the command row, one
// queued message, the audit row and the result, then COMMIT.
void BM_TaskCommandsCommitted(benchmark::State& state) {
  TempDirectory dir;
  auto opened = store::open(dir.path() + "/lab.sqlite", "project-1");
  if (!opened) {
    state.SkipWithError("open failed");
    return;
  }
  store::TaskStore& lab = *opened;
  (void)lab.connection.execute("INSERT INTO tasks(id,version,steps,projection) VALUES('t1',1,1,'{}')");
  const domain::Principal user{"project-1", "u", domain::Role{domain::role::User{}}};
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    const store::TaskCommandRequest request{"command-" + std::to_string(n), "t1", n,
                                            domain::Command{domain::command::Pause{"benchmark"}}};
    auto transaction = store::begin_immediate(lab);
    bool done = transaction && store::find_command(*transaction, request, user).has_value() &&
                store::insert_command(*transaction, request, user).has_value();
    std::optional<std::int64_t> message;
    if (done) {
      auto inserted = store::insert_outbox_message(*transaction, request.command_id, "t1",
                                                   R"({"kind":"Stop","run":"r1"})");
      done = inserted.has_value();
      if (done) message = *inserted;
    }
    done = done && store::record_command_result(*transaction, request, user,
                                                korvelin::application::CommandResult{n + 1, std::nullopt,
                                                                                     {std::uint64_t(*message)}})
                       .has_value();
    done = done && store::commit(std::move(*transaction)).has_value();
    if (!done) {
      state.SkipWithError("command failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaskCommandsCommitted)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
