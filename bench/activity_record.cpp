// Encoding and decoding of activity records, written on every native event
// an agent reports: a command with a full output window (16 KiB head,
// 96 KiB tail), and a file change touching 50 files with their diff
// references. The store reads each record back before it rewrites it.
#include <benchmark/benchmark.h>

#include <string>

#include "korvelin-collaboration/lab_state/activity_record.hpp"

namespace collab = korvelin::collab;
namespace json = korvelin::json;

namespace {

collab::lab_state::ActivityRecord base(collab::lab_state::ActivityKind kind) {
  collab::lab_state::ActivityRecord a;
  a.id = "activity-0123456789abcdef";
  a.rev = 4242;
  a.order = 4100;
  a.turn_id = "turn-0123456789abcdef";
  a.instance_id = "instance-7";
  a.role = collab::lab_state::MessageRole::executor;
  a.task_id = "task-1";
  a.run_id = "run-1";
  a.revision = 3;
  a.kind = kind;
  a.tool_name = "shell";
  a.summary = "cargo test --workspace";
  a.status = collab::lab_state::ActivityStatus::completed;
  a.input = {{"command", "cargo test --workspace", false}, {"cwd", "/home/u/ws", false}};
  return a;
}

collab::lab_state::ActivityRecord command_with_output() {
  collab::lab_state::ActivityRecord a = base(collab::lab_state::ActivityKind::command);
  std::string line = "test module::case_0001 ... ok\n";
  std::string head, tail;
  while (head.size() + line.size() <= collab::lab_state::max_activity_output_head_bytes) head += line;
  while (tail.size() + line.size() <= collab::lab_state::max_activity_output_tail_bytes) tail += line;
  a.output =
      collab::lab_state::ActivityOutput{head, tail, 10'000'000, 10'000'000 - head.size() - tail.size(), 0, false};
  a.exit_code = 0;
  a.cwd = "/home/u/ws";
  a.started_at_ms = 1700000000000;
  a.ended_at_ms = 1700000042000;
  return a;
}

collab::lab_state::ActivityRecord file_change() {
  collab::lab_state::ActivityRecord a = base(collab::lab_state::ActivityKind::file_change);
  for (int i = 0; i < 50; ++i) {
    const std::string path = "src/module_" + std::to_string(i) + "/lib.rs";
    const std::string detail = "diff-" + std::to_string(i);
    a.files.push_back({path, false, collab::lab_state::FileChangeKind::modified, 12u, 3u, detail});
    a.details.push_back({detail, collab::lab_state::ActivityDetailKind::diff, path, 2048, false});
  }
  return a;
}

void write_text(benchmark::State& state, const collab::lab_state::ActivityRecord& record) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = json::to_text(record);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void read_text(benchmark::State& state, const collab::lab_state::ActivityRecord& record) {
  const std::string text = json::to_text(record);
  for (auto _ : state) {
    auto back = json::from_text<collab::lab_state::ActivityRecord>(text);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CommandActivityWrite(benchmark::State& state) { write_text(state, command_with_output()); }
void BM_CommandActivityRead(benchmark::State& state) { read_text(state, command_with_output()); }
void BM_FileChangeActivityWrite(benchmark::State& state) { write_text(state, file_change()); }
void BM_FileChangeActivityRead(benchmark::State& state) { read_text(state, file_change()); }

}  // namespace

BENCHMARK(BM_CommandActivityWrite)->UseRealTime();
BENCHMARK(BM_CommandActivityRead)->UseRealTime();
BENCHMARK(BM_FileChangeActivityWrite)->UseRealTime();
BENCHMARK(BM_FileChangeActivityRead)->UseRealTime();
BENCHMARK_MAIN();
