// Application service throughput end to end on one conversation's real
// lab.sqlite (WAL, synchronous NORMAL): each command resolves its caller,
// opens an immediate transaction, checks its journal, applies, appends its
// step, journals its result and commits. Tasks are new every few commands,
// so the replay of a task stays short, as in a live conversation.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/temp_directory.hpp"
#include "korvelin-application/service/task_commands.hpp"

namespace {

namespace app = korvelin::application;
namespace domain = korvelin::domain;
namespace cmd = domain::command;

using korvelin::bench::TempDirectory;

constexpr std::string_view kCoordinator = "coordinator-coord-1";

std::optional<app::ApplicationService> open_service(const TempDirectory& dir, benchmark::State& state) {
  auto opened = app::sqlite::open(dir.path() + "/lab.sqlite", "project-1");
  if (!opened) {
    state.SkipWithError("open failed");
    return std::nullopt;
  }
  auto registry = std::make_shared<app::PrincipalRegistry>();
  registry->register_principal(std::string(kCoordinator),
                               domain::Principal{"project-1", "lab-channel", domain::Role{domain::role::Coordinator{"coord-1"}}});
  return std::optional<app::ApplicationService>(std::in_place, std::move(*opened), registry,
                                                std::make_shared<std::atomic<bool>>(false));
}

const domain::Requirements kRequirements{"Goal", "Scope", {"a report"}, {"it is correct"}, std::nullopt};

// Per task: Create, Authorize, Dispatch (queues an Execute message), Pause
// (queues a Stop), Resume.
void BM_TaskCommands(benchmark::State& state) {
  TempDirectory dir;
  auto service = open_service(dir, state);
  if (!service) return;
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string task = "t" + std::to_string(n++);
    const domain::Command commands[] = {
        cmd::Create{"coord-1", kRequirements},
        cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}},
        cmd::Dispatch{"r1", "a1", std::nullopt},
        cmd::Pause{"hold"},
        cmd::Resume{},
    };
    std::uint64_t version = 0;
    for (const domain::Command& command : commands) {
      const std::string id = task + "-c" + std::to_string(version);
      auto result = app::execute_command(*service, kCoordinator, {id, task, version, command});
      if (!result) {
        state.SkipWithError("command failed");
        return;
      }
      version = result->version;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 5);
}
BENCHMARK(BM_TaskCommands)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same command sent again: answered from the journal, nothing written.
void BM_ReplayedCommand(benchmark::State& state) {
  TempDirectory dir;
  auto service = open_service(dir, state);
  if (!service) return;
  const app::TaskCommandRequest request{"c-create", "t1", 0, cmd::Create{"coord-1", kRequirements}};
  if (!app::execute_command(*service, kCoordinator, request)) {
    state.SkipWithError("create failed");
    return;
  }
  for (auto _ : state) {
    auto result = app::execute_command(*service, kCoordinator, request);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ReplayedCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
