#include "korvelin-collaboration/store/feed_items.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/store/decode.hpp"

namespace korvelin::collab::store {

namespace {

// A resource-routing notice addressed to the executor of its own run: the
// message text is a JSON object {"kind":"resource_routing","version":1,...}
// whose task, run and instance ids (JSON strings) match the row's task, the
// record's run (and its target run) and the row's recipient. The text is
// only looked into when it is valid JSON, since json_extract fails the whole
// statement on malformed text.
#define KV_TEXT "json_extract(record,'$.text')"
#define KV_ROUTING_NOTICE                                                          \
  "CASE WHEN json_valid(" KV_TEXT ") THEN "                                        \
  "json_type(" KV_TEXT ")='object'"                                                \
  " AND json_type(" KV_TEXT ",'$.kind')='text'"                                    \
  " AND json_extract(" KV_TEXT ",'$.kind')='resource_routing'"                     \
  " AND json_type(" KV_TEXT ",'$.version') IN ('integer','real')"                  \
  " AND json_extract(" KV_TEXT ",'$.version')=1"                                   \
  " AND task<>'' AND task=json_extract(record,'$.task_id')"                        \
  " AND json_type(" KV_TEXT ",'$.task_id')='text'"                                 \
  " AND task=json_extract(" KV_TEXT ",'$.task_id')"                                \
  " AND json_type(record,'$.run_id')='text' AND json_extract(record,'$.run_id')<>''" \
  " AND json_extract(record,'$.run_id')=json_extract(record,'$.target_run')"       \
  " AND json_type(" KV_TEXT ",'$.run_id')='text'"                                  \
  " AND json_extract(record,'$.run_id')=json_extract(" KV_TEXT ",'$.run_id')"      \
  " AND recipient<>'' AND recipient=json_extract(record,'$.recipient')"            \
  " AND json_type(" KV_TEXT ",'$.instance_id')='text'"                             \
  " AND recipient=json_extract(" KV_TEXT ",'$.instance_id')"                       \
  " ELSE 0 END"

// A record that is not JSON at all is let through, so that decoding it
// reports the damaged store instead of json_extract failing the statement.
// Hidden: a worker's own output (executor text, tool or status messages of
// a turn, sent to nobody), shown in the run's feed instead; and Lab status
// notices about a run, unless a routing notice as above. Each clause is
// wrapped in coalesce so that a missing member (a NULL comparison) decides
// as "not this case" instead of hiding the row.
constexpr std::string_view kConversationMessages =
    "CASE WHEN json_valid(record) THEN NOT coalesce(json_extract(record,'$.author')='executor' AND json_extract(record,'$.turn_id') IS NOT NULL"
    " AND recipient IS NULL AND json_extract(record,'$.kind') IN ('text','tool','status'),0)"
    " AND NOT coalesce(json_extract(record,'$.author')='lab' AND json_extract(record,'$.kind')='status'"
    " AND json_extract(record,'$.run_id') IS NOT NULL AND NOT coalesce(" KV_ROUTING_NOTICE ",0),0) ELSE 1 END";
#undef KV_ROUTING_NOTICE
#undef KV_TEXT

constexpr std::string_view kCoordinatorRows = "role='coordinator'";
constexpr std::string_view kRunMessages =
    "task=?1 AND CASE WHEN json_valid(record) THEN json_extract(record,'$.run_id') IS NULL OR "
    "json_extract(record,'$.run_id')=?2 ELSE 1 END";
constexpr std::string_view kRunRows = "task=?1 AND run=?2";

// The record's own last activity, held as a signed time like the columns
// (a value beyond the signed range is later than any column time anyway).
std::optional<std::int64_t> record_time(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*value, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::uint64_t item_position(const FeedItem& item) {
  struct {
    std::uint64_t operator()(const FeedMessage& m) const { return m.seq; }
    std::uint64_t operator()(const FeedTurn& t) const { return t.ord; }
    std::uint64_t operator()(const lab_state::ActivityRecord& a) const { return a.order; }
    std::uint64_t operator()(const RunStatusItem& s) const { return s.seq; }
  } position;
  return std::visit(position, item);
}

std::uint64_t item_rev(const FeedItem& item) {
  return std::visit([](const auto& value) -> std::uint64_t { return value.rev; }, item);
}

FeedScopeFilter feed_scope_filter(const std::optional<FeedScope>& scope) {
  if (!scope) return {std::nullopt, std::nullopt, kConversationMessages, kCoordinatorRows, kCoordinatorRows};
  return {scope->task_id, scope->run_id, kRunMessages, kRunRows, kRunRows};
}

StoreResult<FeedMessage> message_feed_item(std::uint64_t seq, std::uint64_t rev,
                                           std::optional<std::int64_t> observed_ms, std::string_view record) {
  KV_TRY(lab_state::ChatMessage message, store::decode_stored<lab_state::ChatMessage>(record));
  return FeedMessage{std::move(message), seq, rev, observed_ms};
}

StoreResult<FeedTurn> turn_feed_item(std::uint64_t ord, std::uint64_t rev, std::optional<std::int64_t> started_ms,
                                     std::optional<std::int64_t> ended_ms, std::string_view record) {
  KV_TRY(lab_state::ChatTurn turn, store::decode_stored<lab_state::ChatTurn>(record));
  std::optional<std::int64_t> last = record_time(turn.last_activity_at_ms);
  if (started_ms && (!last || *last < *started_ms)) last = started_ms;
  return FeedTurn{std::move(turn), ord, rev, started_ms, ended_ms, last};
}

StoreResult<lab_state::ActivityRecord> activity_feed_item(std::uint64_t ord, std::uint64_t rev,
                                                          std::string_view record) {
  KV_TRY(lab_state::ActivityRecord activity, store::decode_stored<lab_state::ActivityRecord>(record));
  activity.order = ord;
  activity.rev = rev;
  return activity;
}

FeedPage assemble_feed_page(std::vector<FeedItem> items, std::uint64_t rev, bool has_more,
                            std::optional<std::uint64_t> before, std::vector<RunSummary> runs) {
  FeedPage page;
  page.before = before;
  page.rev = rev;
  page.has_more = has_more;
  page.runs = std::move(runs);
  for (FeedItem& item : items) {
    if (auto* message = std::get_if<FeedMessage>(&item)) {
      page.messages.push_back(std::move(*message));
    } else if (auto* turn = std::get_if<FeedTurn>(&item)) {
      page.turns.push_back(std::move(*turn));
    } else if (auto* activity = std::get_if<lab_state::ActivityRecord>(&item)) {
      page.activities.push_back(std::move(*activity));
    }
  }
  std::ranges::stable_sort(page.messages, {}, &FeedMessage::seq);
  std::ranges::stable_sort(page.turns, {}, &FeedTurn::ord);
  std::ranges::stable_sort(page.activities, {}, &lab_state::ActivityRecord::order);
  return page;
}

}  // namespace korvelin::collab::store
