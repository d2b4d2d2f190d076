#include "korvelin-collaboration/message_delivery/message_delivery.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "korvelin-application/sqlite/pages.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/statements.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::message_delivery {

namespace {

constexpr std::size_t kRunChunk = 256;

// Adds the runs of `loaded` that were asked for and have ended or were
// withdrawn; a run seen once is not looked at again.
void note_targets(const std::vector<application::sqlite::LoadedTask>& loaded, const std::set<std::string>& wanted,
                  std::set<std::string>& seen, std::map<std::string, RunTarget>& targets) {
  for (const auto& task : loaded) {
    for (const domain::task::Run& run : task.task.runs) {
      if (!wanted.contains(run.id) || !seen.insert(run.id).second) continue;
      if (!run.live()) targets.emplace(run.id, RunTarget{task.task.id, run});
    }
  }
}

}  // namespace

std::expected<std::map<std::string, RunTarget>, Kind> resolve_run_targets(engine::Engine& engine,
                                                                          const std::set<std::string>& run_ids) {
  if (engine.closed || !engine.task_app) return std::unexpected(Kind::NotFound);
  std::map<std::string, RunTarget> targets;
  std::set<std::string> seen;
  std::vector<std::string> chunk;
  chunk.reserve(std::min(run_ids.size(), kRunChunk));
  for (auto next = run_ids.begin(); next != run_ids.end();) {
    chunk.clear();
    for (; next != run_ids.end() && chunk.size() < kRunChunk; ++next) chunk.push_back(*next);
    auto loaded = application::sqlite::tasks_by_dispatched_runs(engine.task_app->store, chunk);
    if (!loaded) return std::unexpected(vocab::error_kind_from_task_error(loaded.error()));
    note_targets(*loaded, run_ids, seen, targets);
  }
  return targets;
}

std::expected<QueuedMessageCounts, Kind> queued_counts_by_target(engine::Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const store::QueuedMessageSummary totals, store::queued_message_summary(*engine.collab));
  using Group = std::tuple<std::string, std::string, std::int64_t>;
  KV_TRY(const std::vector<Group> groups,
         store::mapped(engine.collab->connection.query_all<std::string, std::string, std::int64_t>(
             "SELECT json_extract(record,'$.target_run'),recipient,count(*) FROM messages "
             "WHERE recipient IS NOT NULL AND delivery='queued' AND json_extract(record,'$.target_run') IS NOT NULL "
             "GROUP BY json_extract(record,'$.target_run'),recipient")));
  std::set<std::string> runs;
  for (const auto& [run, recipient, count] : groups) runs.insert(run);
  KV_TRY(const auto targets, resolve_run_targets(engine, runs));

  if (totals.queued_with_recipient < 0) return std::unexpected(Kind::CorruptStore);
  const auto total = static_cast<std::uint64_t>(totals.queued_with_recipient);
  std::uint64_t retired = 0;
  for (const auto& [run, recipient, count] : groups) {
    if (!targets.contains(run)) continue;
    if (count < 0 || __builtin_add_overflow(retired, static_cast<std::uint64_t>(count), &retired)) {
      return std::unexpected(Kind::CorruptStore);
    }
  }
  if (retired > total) return std::unexpected(Kind::CorruptStore);
  return QueuedMessageCounts{total - retired, retired, totals.highest_user_seq};
}

}  // namespace korvelin::collab::message_delivery
