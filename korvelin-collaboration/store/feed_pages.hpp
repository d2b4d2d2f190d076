#pragma once
// Pages of a conversation's feed, or of one task run's part of it. A change
// page holds what changed after a feed revision the reader holds, oldest
// change first, cut along 'rev'; a history page holds the items before a
// position, newest first, cut along the shared position sequence and never
// reaching back past the 20 most recent turns of the view. Conversation
// pages also summarise the executor runs they touch.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelin-collaboration/store/feed_items.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

namespace feed_window {
// History ending at the newest item.
struct Latest {
  bool operator==(const Latest&) const = default;
};
// History ending just before a position.
struct Before {
  std::uint64_t position = 0;
  bool operator==(const Before&) const = default;
};
// The changes after a feed revision.
struct After {
  std::uint64_t rev = 0;
  bool operator==(const After&) const = default;
};
}  // namespace feed_window

using FeedWindow = std::variant<feed_window::Latest, feed_window::Before, feed_window::After>;

inline constexpr std::uint16_t kMaxFeedLimit = 500;
// How far back a history page's window reaches, in turns of its view.
inline constexpr std::int64_t kHistoryTurnReach = 20;
// At most this many runs are summarised per page.
inline constexpr std::int64_t kMaxRunSummaries = 64;

struct FeedQuery {
  FeedWindow window;
  std::optional<FeedScope> scope;  // none: the conversation's feed
  std::uint16_t limit = 0;         // 1 to 500
};

// One page. Reads only, in no transaction of its own: every row up to the
// revision read first is committed, so a page never claims a revision it
// has not read up to. Kinds: InvalidInput (a limit of 0 or above 500, a
// scope id over 512 bytes, empty, blank or with a control character),
// CorruptStore (a record that does not decode; a run status message whose
// task, run or instance id is not an identifier), Busy, Storage.
StoreResult<FeedPage> read_feed(store::CollaborationStore& store, const FeedQuery& query);

// Whether the view has any message, turn or activity before `position`.
StoreResult<bool> has_history_before(store::CollaborationStore& store, const FeedScopeFilter& filter,
                                     std::uint64_t position);

// The bounds a run summary window is taken along: revisions a < rev <= b,
// or positions a <= ord < b.
enum class SummaryWindow : std::uint8_t { Revisions, Positions };

// The executor runs with a turn or an activity in the window (at most 64),
// each summarised, in ascending (task id, run id) byte order; runs that
// give no summary are left out.
StoreResult<std::vector<RunSummary>> run_summaries_in_window(store::CollaborationStore& store, SummaryWindow window,
                                                             std::int64_t a, std::int64_t b);

// The run's summary from its latest turn and latest activity; with neither,
// a bare summary when an instance id is given, else none.
StoreResult<std::optional<RunSummary>> run_summary(store::CollaborationStore& store, std::string_view task_id,
                                                   std::string_view run_id,
                                                   const std::optional<std::string>& instance_id);

}  // namespace korvelin::collab::store
