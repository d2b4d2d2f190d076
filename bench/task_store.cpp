// Task store throughput on a real lab.sqlite in a temporary directory (WAL,
// synchronous NORMAL): task commands appended and committed one per
// immediate transaction, as the application service writes them, and the
// replay that rebuilds a task of 1,000 steps.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/temp_directory.hpp"
#include "korvelin-application/command_application.hpp"
#include "korvelin-application/sqlite/commands.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-domain/task_projection.hpp"

namespace {

namespace store = korvelin::application::sqlite;
namespace records = korvelin::application::records;
namespace domain = korvelin::domain;

using korvelin::bench::TempDirectory;

const domain::Principal kUser{"project-1", "u", domain::Role{domain::role::User{}}};

// A new lab.sqlite in `dir`; the benchmark is skipped when it cannot open.
std::optional<store::TaskStore> open_lab(const TempDirectory& dir, benchmark::State& state) {
  auto opened = store::open(dir.path() + "/lab.sqlite", "project-1");
  if (!opened) {
    state.SkipWithError("open failed");
    return std::nullopt;
  }
  return std::move(*opened);
}

domain::Command create_command() {
  return domain::Command{domain::command::Create{
      std::nullopt, domain::Requirements{"goal", "scope", {"a report"}, {"it is correct"}, std::nullopt}}};
}

// One task command per transaction: the idempotency lookup, the step with
// its projection and Fine rules, the command row, one queued message (a
// copy of the command inside), the audit row and the result, then COMMIT.
void BM_TaskCommandsAppendedAndCommitted(benchmark::State& state) {
  TempDirectory dir;
  auto opened = open_lab(dir, state);
  if (!opened) return;
  store::TaskStore& lab = *opened;
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    const std::string id = "task-" + std::to_string(n);
    const store::TaskCommandRequest request{"command-" + std::to_string(n), id, 0, create_command()};
    const auto& create = std::get<domain::command::Create>(request.command);
    auto transaction = store::begin_immediate(lab);
    bool done = transaction && store::find_command(*transaction, request, kUser).has_value();
    auto requirements = records::requirements_from_input(create.requirements);
    done = done && requirements.has_value();
    if (done) {
      const auto task = domain::task::Task::create("project-1", id, std::nullopt, std::move(*requirements));
      done = store::append_task_step(*transaction, task, 0, request.command, kUser).has_value() &&
             store::insert_command(*transaction, request, kUser).has_value();
    }
    const korvelin::application::OutboundMessage stop{
        "project-1", id, "r1", 1, "i1",
        korvelin::application::OutboundRecipient{korvelin::application::outbound_recipient::Instance{"i1"}},
        korvelin::application::OutboundRecipient{korvelin::application::outbound_recipient::User{}},
        korvelin::application::OutboundKind::Stop, std::nullopt, request.command};
    auto message = done ? store::insert_outbox_message(*transaction, request.command_id, id, stop)
                        : std::unexpected(korvelin::vocab::ApplicationError::Storage);
    done = done && message.has_value() &&
           store::record_command_result(*transaction, request, kUser,
                                        korvelin::application::CommandResult{1, std::nullopt,
                                                                             {std::uint64_t(*message)}})
               .has_value() &&
           store::commit(std::move(*transaction)).has_value();
    if (!done) {
      state.SkipWithError("command failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaskCommandsAppendedAndCommitted)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A task of 1,000 steps (Create, then pauses and resumes), written as the
// appends would have written it, rebuilt by one load.
void BM_ReplayTaskOf1000Steps(benchmark::State& state) {
  TempDirectory dir;
  auto opened = open_lab(dir, state);
  if (!opened) return;
  store::TaskStore& lab = *opened;
  const domain::Command create = create_command();
  auto requirements =
      records::requirements_from_input(std::get<domain::command::Create>(create).requirements).value();
  auto task = domain::task::Task::create("project-1", "t1", std::nullopt, std::move(requirements));
  auto transaction = store::begin_immediate(lab).value();
  bool done = store::append_task_step(transaction, task, 0, create, kUser).has_value();
  const std::string principal = kUser.write_json();
  for (int seq = 2; done && seq <= 1000; ++seq) {
    const domain::Command command = seq % 2 == 0 ? domain::Command{domain::command::Pause{"a pause"}}
                                                 : domain::Command{domain::command::Resume{}};
    done = records::apply_command(task, command, kUser).has_value() &&
           lab.connection
               .execute("INSERT INTO task_steps(task_id,seq,format,operation,principal) VALUES('t1',?1,1,?2,?3)", seq,
                        korvelin::json::to_text(command), principal)
               .has_value();
  }
  done = done &&
         lab.connection
             .execute("UPDATE tasks SET version=1000,steps=1000,projection=?1 WHERE id='t1'",
                      domain::task::projection_text(task))
             .has_value() &&
         store::commit(std::move(transaction)).has_value();
  if (!done) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    auto loaded = store::load_task(lab, "t1");
    if (!loaded) {
      state.SkipWithError("replay failed");
      return;
    }
    benchmark::DoNotOptimize(loaded->version);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReplayTaskOf1000Steps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
