// The in-memory part of rebuilding a task: decoding 1,000 stored command
// texts, applying each to the task aggregate and writing its projection
// after every step, as a replay does (the store's reads are left out).
#include "korvelin-domain/task.hpp"
#include "korvelin-domain/task_projection.hpp"
#include "korvelin-domain/task_records.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {
namespace d = korvelin::domain;
namespace json = korvelin::json;
using d::task::Task;

// Cycles of authorize, dispatch (retrying the run before), delivery and a
// failed exit: four steps each.
std::vector<std::string> stored_steps(std::size_t steps) {
  std::vector<std::string> out;
  for (std::size_t k = 0; out.size() < steps; ++k) {
    const std::string n = std::to_string(k);
    out.push_back(json::to_text(d::Command{d::command::Authorize{"a" + n, 1, "i1", d::execution_target::NewRun{}}}));
    std::optional<std::pair<std::string, std::string>> retry;
    if (k > 0) retry = std::pair<std::string, std::string>{"r" + std::to_string(k - 1), "again"};
    out.push_back(json::to_text(d::Command{d::command::Dispatch{"r" + n, "a" + n, retry}}));
    out.push_back(json::to_text(d::Command{d::Fact{"r" + n, 1, "i1", d::fact_kind::Delivery{}}}));
    out.push_back(json::to_text(d::Command{d::Fact{"r" + n, 1, "i1", d::fact_kind::Exited{d::ExitOutcome::Failed}}}));
  }
  out.resize(steps);
  return out;
}

bool apply(Task& task, const d::Command& command) {
  if (const auto* c = std::get_if<d::command::Authorize>(&command)) {
    return task.authorize(c->authorization, c->revision, c->instance, c->target).has_value();
  }
  if (const auto* c = std::get_if<d::command::Dispatch>(&command)) {
    std::optional<d::task::RunRetry> retry;
    if (c->retry) retry = d::task::RunRetry{c->retry->first, c->retry->second};
    return task.dispatch(c->run, c->authorization, std::move(retry)).has_value();
  }
  const auto& fact = std::get<d::Fact>(command);
  if (const auto* exited = std::get_if<d::fact_kind::Exited>(&fact.kind)) {
    return task.record_exit(fact.run_id, exited->outcome).has_value();
  }
  return task.record_delivery(fact.run_id).has_value();
}

void BM_ReplayTaskInMemory(benchmark::State& state) {
  const std::vector<std::string> steps = stored_steps(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Task task = Task::create("p1", "t1", std::nullopt, {"goal", "scope", {"d"}, {"c"}});
    for (const std::string& text : steps) {
      const auto command = json::from_text<d::Command>(text);
      if (!command || !apply(task, *command)) {
        state.SkipWithError("a stored step did not apply");
        return;
      }
      benchmark::DoNotOptimize(d::task::projection_text(task));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplayTaskInMemory)->Arg(100)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
