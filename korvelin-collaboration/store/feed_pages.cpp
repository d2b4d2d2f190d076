#include "korvelin-collaboration/store/feed_pages.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

namespace {

using store::ErrorKind;
using store::mapped;
namespace db = support::sqlite;

constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int64_t>::max();

std::int64_t clamped(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, static_cast<std::uint64_t>(kMaxPosition)));
}

constexpr std::string_view kMessageColumns = "seq,rev,observed_ms,record";
constexpr std::string_view kTurnColumns = "ord,rev,started_ms,ended_ms,record";
constexpr std::string_view kActivityColumns = "ord,rev,record";

std::string statement(std::string_view columns, std::string_view middle, std::string_view predicate,
                      std::string_view tail) {
  std::string sql = "SELECT ";
  sql += columns;
  sql += middle;
  sql += predicate;
  sql += tail;
  return sql;
}

template <class... Ps>
StoreResult<void> gather_messages(store::CollaborationStore& store, const std::string& sql,
                                  std::vector<FeedItem>& items, const Ps&... params) {
  KV_TRY(auto rows, mapped(store.connection.query_all<std::uint64_t, std::uint64_t, std::optional<std::int64_t>,
                                                      std::string>(sql, params...)));
  for (const auto& [seq, rev, observed_ms, record] : rows) {
    KV_TRY(FeedMessage item, message_feed_item(seq, rev, observed_ms, record));
    items.emplace_back(std::move(item));
  }
  return {};
}

template <class... Ps>
StoreResult<void> gather_turns(store::CollaborationStore& store, const std::string& sql, std::vector<FeedItem>& items,
                               const Ps&... params) {
  KV_TRY(auto rows, mapped(store.connection.query_all<std::uint64_t, std::uint64_t, std::optional<std::int64_t>,
                                                      std::optional<std::int64_t>, std::string>(sql, params...)));
  for (const auto& [ord, rev, started_ms, ended_ms, record] : rows) {
    KV_TRY(FeedTurn item, turn_feed_item(ord, rev, started_ms, ended_ms, record));
    items.emplace_back(std::move(item));
  }
  return {};
}

template <class... Ps>
StoreResult<void> gather_activities(store::CollaborationStore& store, const std::string& sql,
                                    std::vector<FeedItem>& items, const Ps&... params) {
  KV_TRY(auto rows, mapped(store.connection.query_all<std::uint64_t, std::uint64_t, std::string>(sql, params...)));
  for (const auto& [ord, rev, record] : rows) {
    KV_TRY(lab_state::ActivityRecord item, activity_feed_item(ord, rev, record));
    items.emplace_back(std::move(item));
  }
  return {};
}

// A text column of the current row; NULL gives none, any other type is a
// damaged record (CorruptStore).
StoreResult<std::optional<std::string>> text_column(const db::Statement& statement, int index) {
  KV_TRY(const db::ColumnKind kind, mapped(statement.column_kind(index)));
  if (kind == db::ColumnKind::Null) return std::optional<std::string>{};
  if (kind != db::ColumnKind::Text) return std::unexpected(ErrorKind::CorruptStore);
  KV_TRY(std::string text, mapped(statement.column<std::string>(index)));
  return std::optional<std::string>(std::move(text));
}

// Lab status messages about executor runs, changed after `since`: outbox
// notices, and the processed withdrawal notices of a coordinator handoff.
// A record that is not JSON is left to the message read, which reports it.
constexpr std::string_view kRunStatusSql =
    "SELECT seq,rev,task,json_extract(record,'$.run_id'),json_extract(record,'$.instance_id') FROM messages "
    "INDEXED BY message_rev WHERE rev>?1 AND task IS NOT NULL AND CASE WHEN json_valid(record) THEN "
    "json_extract(record,'$.author')='lab' AND json_extract(record,'$.kind')='status' AND "
    "json_extract(record,'$.run_id') IS NOT NULL AND json_extract(record,'$.instance_id') IS NOT NULL AND "
    "(json_extract(record,'$.source_outbox') IS NOT NULL OR instr(id,?3)=1 AND recipient IS NULL AND "
    "delivery='processed') ELSE 0 END ORDER BY rev LIMIT ?2";
constexpr std::string_view kWithdrawnNoticePrefix = "handoff-withdrawn-";

StoreResult<void> gather_run_statuses(store::CollaborationStore& store, std::int64_t since, std::int64_t fetch,
                                      std::vector<FeedItem>& items) {
  KV_TRY(db::StatementHandle statement, mapped(store.connection.prepare(kRunStatusSql)));
  KV_TRY_VOID(mapped(statement->bind_all(since, fetch, kWithdrawnNoticePrefix)));
  while (true) {
    KV_TRY(const bool has_row, mapped(statement->step()));
    if (!has_row) return {};
    KV_TRY(const auto seq, mapped(statement->column<std::uint64_t>(0)));
    KV_TRY(const auto rev, mapped(statement->column<std::uint64_t>(1)));
    RunStatusItem item{seq, rev, {}, {}, {}};
    std::string* ids[] = {&item.task_id, &item.run_id, &item.instance_id};
    for (int column = 2; column < 5; ++column) {
      KV_TRY(auto text, text_column(*statement, column));
      if (!text || !vocab::ids::validate_request_id(*text)) return std::unexpected(ErrorKind::CorruptStore);
      *ids[column - 2] = std::move(*text);
    }
    items.emplace_back(std::move(item));
  }
}

StoreResult<void> check_query(const FeedQuery& query) {
  if (query.limit == 0 || query.limit > kMaxFeedLimit) return std::unexpected(ErrorKind::InvalidInput);
  if (query.scope) {
    KV_TRY_VOID(vocab::ids::validate_request_id(query.scope->task_id));
    KV_TRY_VOID(vocab::ids::validate_request_id(query.scope->run_id));
  }
  return {};
}

bool has_summary(const std::vector<RunSummary>& runs, std::string_view task_id, std::string_view run_id) {
  return std::ranges::any_of(runs, [&](const RunSummary& r) { return r.task_id == task_id && r.run_id == run_id; });
}

StoreResult<FeedPage> change_page(store::CollaborationStore& store, const FeedQuery& query,
                                  const FeedScopeFilter& filter, std::uint64_t start_rev, std::uint64_t after) {
  const std::int64_t since = clamped(after);
  const std::int64_t fetch = static_cast<std::int64_t>(query.limit) + 1;
  constexpr std::string_view tail = ") ORDER BY rev LIMIT ?4";
  std::vector<FeedItem> items;
  KV_TRY_VOID(gather_messages(store, statement(kMessageColumns, " FROM messages WHERE rev>?3 AND (", filter.messages, tail),
                              items, filter.task_id, filter.run_id, since, fetch));
  KV_TRY_VOID(gather_turns(store, statement(kTurnColumns, " FROM turns WHERE rev>?3 AND (", filter.turns, tail), items,
                           filter.task_id, filter.run_id, since, fetch));
  KV_TRY_VOID(gather_activities(store,
                                statement(kActivityColumns, " FROM activities WHERE rev>?3 AND (", filter.activities, tail),
                                items, filter.task_id, filter.run_id, since, fetch));
  if (!query.scope) KV_TRY_VOID(gather_run_statuses(store, since, fetch, items));

  std::ranges::stable_sort(items, {}, [](const FeedItem& item) { return item_rev(item); });
  bool has_more = false;
  std::uint64_t page_rev = start_rev;
  if (items.size() > query.limit) {
    items.erase(items.begin() + query.limit, items.end());
    has_more = true;
    page_rev = item_rev(items.back());
  }

  std::vector<RunSummary> runs;
  if (!query.scope) {
    KV_TRY(runs, run_summaries_in_window(store, SummaryWindow::Revisions, since, clamped(page_rev)));
    for (const FeedItem& item : items) {
      const auto* status = std::get_if<RunStatusItem>(&item);
      if (!status || has_summary(runs, status->task_id, status->run_id)) continue;
      KV_TRY(auto summary, run_summary(store, status->task_id, status->run_id, status->instance_id));
      if (summary) runs.push_back(std::move(*summary));
    }
  }
  return assemble_feed_page(std::move(items), page_rev, has_more, std::nullopt, std::move(runs));
}

// The lowest position a history page ending before `upper` looks at: the
// 20th most recent turn of the view, or its earliest message when that
// lies before it; 0 while the view has fewer turns.
StoreResult<std::int64_t> history_lower_bound(store::CollaborationStore& store, const FeedScopeFilter& filter,
                                              std::int64_t upper) {
  const std::string sql =
      statement("ord,CASE WHEN json_valid(record) THEN json_extract(record,'$.messages') END",
                " FROM turns WHERE ord<?3 AND (", filter.turns,
                ") ORDER BY ord DESC LIMIT ?4");
  KV_TRY(db::StatementHandle turns, mapped(store.connection.prepare(sql)));
  KV_TRY_VOID(mapped(turns->bind_all(filter.task_id, filter.run_id, upper, kHistoryTurnReach)));
  std::int64_t seen = 0;
  std::int64_t oldest_ord = 0;
  std::optional<std::string> oldest_messages;
  while (true) {
    KV_TRY(const bool has_row, mapped(turns->step()));
    if (!has_row) break;
    ++seen;
    KV_TRY(oldest_ord, mapped(turns->column<std::int64_t>(0)));
    KV_TRY(oldest_messages, text_column(*turns, 1));
  }
  if (seen < kHistoryTurnReach) return 0;
  KV_TRY(const auto first_message,
         mapped(store.connection.query_one<std::optional<std::int64_t>>(
             "SELECT min(seq) FROM messages WHERE id IN (SELECT value FROM json_each(?1))",
             oldest_messages.value_or("[]"))));
  if (first_message && *first_message <= oldest_ord) return *first_message;
  return oldest_ord;
}

StoreResult<FeedPage> history_page(store::CollaborationStore& store, const FeedQuery& query,
                                   const FeedScopeFilter& filter, std::uint64_t start_rev, std::int64_t upper) {
  KV_TRY(const std::int64_t lower, history_lower_bound(store, filter, upper));
  const std::int64_t fetch = static_cast<std::int64_t>(query.limit) + 1;
  std::vector<FeedItem> items;
  KV_TRY_VOID(gather_messages(store,
                              statement(kMessageColumns, " FROM messages WHERE seq>=?3 AND seq<?4 AND (", filter.messages,
                                        ") ORDER BY seq DESC LIMIT ?5"),
                              items, filter.task_id, filter.run_id, lower, upper, fetch));
  KV_TRY_VOID(gather_turns(store,
                           statement(kTurnColumns, " FROM turns WHERE ord>=?3 AND ord<?4 AND (", filter.turns,
                                     ") ORDER BY ord DESC LIMIT ?5"),
                           items, filter.task_id, filter.run_id, lower, upper, fetch));
  KV_TRY_VOID(gather_activities(store,
                                statement(kActivityColumns, " FROM activities WHERE ord>=?3 AND ord<?4 AND (",
                                          filter.activities, ") ORDER BY ord DESC LIMIT ?5"),
                                items, filter.task_id, filter.run_id, lower, upper, fetch));

  std::ranges::stable_sort(items, std::ranges::greater{}, [](const FeedItem& item) { return item_position(item); });
  std::optional<std::uint64_t> before;
  if (items.size() > query.limit) {
    // Items at the same position as the last one kept stay with it, so the
    // cursor never splits a position.
    const std::uint64_t edge = item_position(items[query.limit - 1]);
    auto kept = items.begin() + query.limit;
    while (kept != items.end() && item_position(*kept) >= edge) ++kept;
    items.erase(kept, items.end());
    before = item_position(items.back());
  } else if (!items.empty()) {
    const std::uint64_t oldest = item_position(items.back());
    KV_TRY(const bool older, has_history_before(store, filter, oldest));
    if (older) before = oldest;
  }

  std::vector<RunSummary> runs;
  if (!query.scope) {
    const std::int64_t from = items.empty() ? lower : clamped(item_position(items.back()));
    KV_TRY(runs, run_summaries_in_window(store, SummaryWindow::Positions, from, upper));
  }
  return assemble_feed_page(std::move(items), start_rev, false, before, std::move(runs));
}

}  // namespace

StoreResult<FeedPage> read_feed(store::CollaborationStore& store, const FeedQuery& query) {
  KV_TRY_VOID(check_query(query));
  const FeedScopeFilter filter = feed_scope_filter(query.scope);
  KV_TRY(const std::int64_t start, current_feed_rev(store));
  const std::uint64_t start_rev = start < 0 ? 0 : static_cast<std::uint64_t>(start);
  if (const auto* after = std::get_if<feed_window::After>(&query.window)) {
    return change_page(store, query, filter, start_rev, after->rev);
  }
  const auto* before = std::get_if<feed_window::Before>(&query.window);
  return history_page(store, query, filter, start_rev, before ? clamped(before->position) : kMaxPosition);
}

StoreResult<bool> has_history_before(store::CollaborationStore& store, const FeedScopeFilter& filter,
                                     std::uint64_t position) {
  // SQLite computes every EXISTS of an OR; CASE stops at the first that
  // holds, so the common answer (an older message) needs one row, not a
  // walk over every activity of other views before the position.
  std::string sql = "SELECT CASE WHEN EXISTS(SELECT 1 FROM messages WHERE seq<?3 AND (";
  sql += filter.messages;
  sql += ")) THEN 1 WHEN EXISTS(SELECT 1 FROM turns WHERE ord<?3 AND (";
  sql += filter.turns;
  sql += ")) THEN 1 ELSE EXISTS(SELECT 1 FROM activities WHERE ord<?3 AND (";
  sql += filter.activities;
  sql += ")) END";
  return mapped(store.connection.query_one<bool>(sql, filter.task_id, filter.run_id, clamped(position)));
}

StoreResult<std::vector<RunSummary>> run_summaries_in_window(store::CollaborationStore& store, SummaryWindow window,
                                                             std::int64_t a, std::int64_t b) {
  static constexpr std::string_view kByRevision =
      "SELECT task,run FROM activities WHERE rev>?1 AND rev<=?2 AND role='executor' AND task IS NOT NULL AND run IS "
      "NOT NULL UNION SELECT task,run FROM turns WHERE rev>?1 AND rev<=?2 AND role='executor' AND task IS NOT NULL "
      "AND run IS NOT NULL LIMIT ?3";
  static constexpr std::string_view kByPosition =
      "SELECT task,run FROM activities WHERE ord>=?1 AND ord<?2 AND role='executor' AND task IS NOT NULL AND run IS "
      "NOT NULL UNION SELECT task,run FROM turns WHERE ord>=?1 AND ord<?2 AND role='executor' AND task IS NOT NULL "
      "AND run IS NOT NULL LIMIT ?3";
  KV_TRY(auto pairs, mapped(store.connection.query_all<std::string, std::string>(
                         window == SummaryWindow::Revisions ? kByRevision : kByPosition, a, b, kMaxRunSummaries)));
  std::ranges::sort(pairs);
  std::vector<RunSummary> runs;
  for (const auto& [task_id, run_id] : pairs) {
    KV_TRY(auto summary, run_summary(store, task_id, run_id, std::nullopt));
    if (summary) runs.push_back(std::move(*summary));
  }
  return runs;
}

StoreResult<std::optional<RunSummary>> run_summary(store::CollaborationStore& store, std::string_view task_id,
                                                   std::string_view run_id,
                                                   const std::optional<std::string>& instance_id) {
  std::vector<FeedItem> latest;
  KV_TRY_VOID(gather_turns(store,
                           statement(kTurnColumns, " FROM turns WHERE ", "task=?1 AND run=?2",
                                     " ORDER BY ord DESC LIMIT 1"),
                           latest, task_id, run_id));
  KV_TRY_VOID(gather_activities(store,
                                statement(kActivityColumns, " FROM activities WHERE ", "task=?1 AND run=?2",
                                          " ORDER BY ord DESC LIMIT 1"),
                                latest, task_id, run_id));
  const FeedTurn* turn = nullptr;
  const lab_state::ActivityRecord* activity = nullptr;
  for (const FeedItem& item : latest) {
    if (!turn) turn = std::get_if<FeedTurn>(&item);
    if (!activity) activity = std::get_if<lab_state::ActivityRecord>(&item);
  }
  if (!turn && !activity) {
    if (!instance_id) return std::optional<RunSummary>{};
    return std::optional<RunSummary>(RunSummary{std::string(task_id), std::string(run_id), *instance_id, {}, {}, {}, {}});
  }
  RunSummary summary{std::string(task_id), std::string(run_id), turn ? turn->turn.instance_id : activity->instance_id,
                     {}, {}, {}, {}};
  if (turn) {
    summary.state = turn->turn.state;
    summary.started_ms = turn->started_ms;
    summary.last_activity_ms = turn->last_activity_ms;
  }
  if (activity) summary.latest_activity = *activity;
  return std::optional<RunSummary>(std::move(summary));
}

}  // namespace korvelin::collab::store
