#pragma once
// The pieces a feed read is built from: which rows a view of the feed shows
// (the conversation's own feed, or the part of one task run), the items that
// the three feed tables' rows decode into, and the assembly of a page. The
// page read itself (windows, limits, cursors, run summaries) is
// store/feed_pages.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelin-collaboration/lab_state/activity_record.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/statements.hpp"

namespace korvelin::collab::store {

using store::StoreResult;

// A message row: the record with the row's position, revision and the time
// the Lab observed it.
struct FeedMessage {
  lab_state::ChatMessage message;
  std::uint64_t seq = 0;
  std::uint64_t rev = 0;
  std::optional<std::int64_t> observed_ms;
  bool operator==(const FeedMessage&) const = default;
};

// A turn row. `last_activity_ms` is the later of the row's start and the
// record's own last activity (either alone when the other is absent).
struct FeedTurn {
  lab_state::ChatTurn turn;
  std::uint64_t ord = 0;
  std::uint64_t rev = 0;
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> ended_ms;
  std::optional<std::int64_t> last_activity_ms;
  bool operator==(const FeedTurn&) const = default;
};

// A Lab status message about an executor run, gathered only to find the
// runs a change page must summarise; never shown itself.
struct RunStatusItem {
  std::uint64_t seq = 0;
  std::uint64_t rev = 0;
  std::string task_id;
  std::string run_id;
  std::string instance_id;
  bool operator==(const RunStatusItem&) const = default;
};

// One gathered item; an activity keeps its row's position in `order`.
using FeedItem = std::variant<FeedMessage, FeedTurn, lab_state::ActivityRecord, RunStatusItem>;

// Where an item stands in the feed (its `seq` or `ord`), and the revision
// of its latest write.
std::uint64_t item_position(const FeedItem& item);
std::uint64_t item_rev(const FeedItem& item);

// One executor run that a page touches: its latest turn's state and times
// and its latest activity ("latest" is the highest position).
struct RunSummary {
  std::string task_id;
  std::string run_id;
  // The latest turn's instance, else the latest activity's, else the one
  // named by the status message that asked for the summary.
  std::string instance_id;
  std::optional<lab_state::ChatTurnState> state;
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> last_activity_ms;
  std::optional<lab_state::ActivityRecord> latest_activity;
  bool operator==(const RunSummary&) const = default;
};

struct FeedPage {
  std::optional<std::uint64_t> before;  // cursor of the next older history page
  std::vector<FeedMessage> messages;    // each list in ascending position
  std::vector<lab_state::ActivityRecord> activities;
  std::vector<FeedTurn> turns;
  std::vector<RunSummary> runs;
  std::uint64_t rev = 0;  // the page is complete up to this revision
  bool has_more = false;  // a change page cut at its limit
  bool operator==(const FeedPage&) const = default;
};

// The part of the feed that belongs to one task run.
struct FeedScope {
  std::string task_id;
  std::string run_id;
  bool operator==(const FeedScope&) const = default;
};

// What a feed read binds as ?1 and ?2 and the condition each table's rows
// must meet. The conditions are constant SQL texts that use no other
// parameter, meant to sit in parentheses after a read's own bounds.
struct FeedScopeFilter {
  std::optional<std::string> task_id;  // ?1; none for the conversation feed
  std::optional<std::string> run_id;   // ?2
  std::string_view messages;
  std::string_view turns;
  std::string_view activities;
};

// The conversation feed (no scope) shows coordinator turns and activities,
// and hides workers' own output messages and run status notices except
// resource-routing notices sent to the executor of their own run. A run's
// feed shows the run's turns and activities and the task's messages that
// belong to no run or to this run.
FeedScopeFilter feed_scope_filter(const std::optional<FeedScope>& scope);

// Row decoders; a record that does not decode is CorruptStore. An
// activity's `rev` and `order` come from the row's columns, whatever its
// text holds.
StoreResult<FeedMessage> message_feed_item(std::uint64_t seq, std::uint64_t rev,
                                           std::optional<std::int64_t> observed_ms, std::string_view record);
StoreResult<FeedTurn> turn_feed_item(std::uint64_t ord, std::uint64_t rev, std::optional<std::int64_t> started_ms,
                                     std::optional<std::int64_t> ended_ms, std::string_view record);
StoreResult<lab_state::ActivityRecord> activity_feed_item(std::uint64_t ord, std::uint64_t rev,
                                                          std::string_view record);

// The page of the gathered items: messages, activities and turns each
// sorted by ascending position (stable), run status items dropped, the
// other fields as given.
FeedPage assemble_feed_page(std::vector<FeedItem> items, std::uint64_t rev, bool has_more,
                            std::optional<std::uint64_t> before, std::vector<RunSummary> runs);

}  // namespace korvelin::collab::store
