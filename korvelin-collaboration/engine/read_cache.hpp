#pragma once
// The engine's cache of finished read views (the feed pages and the workers
// view that the workbench polls), and the tokens that say when a cached view
// is still what a new build would give. A token takes the change counters of
// both databases and a generation of the engine's own live state, so any
// write by anybody, or any change of live state that a view may show, makes
// every cached view stale at once. A view is never served under a token
// other than the current one, so a failure never yields stale data.
//
// Runs under the caller's project lock like every engine operation.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::engine {

// The cache holds at most this many views; a new key beyond it evicts the
// smallest key (byte order), not the oldest entry.
inline constexpr std::size_t kReadCacheCapacity = 32;

// The keys of the cached views.
inline constexpr std::string_view kWorkersViewKey = "web/workers";
// "web/feed/" followed by the page request's three parameters, "/" between.
std::string feed_view_key(std::string_view first, std::string_view second, std::string_view third);

// The current token. Reading the engine's live state raises its generation
// when that state differs from the last one read (the first call after
// opening always does). NotFound when the engine is closed; Busy when a
// `data_version` read finds a database busy or locked, Storage for any other
// failure and for an admission pool abandoned by a failed holder.
std::expected<ReadCacheToken, vocab::CollaborationErrorKind> read_cache_token(Engine& engine);

// A deep copy of the view cached under `key` while its token is the current
// one; none for a missing or stale entry (a stale entry stays until it is
// replaced). The token's kinds.
std::expected<std::optional<json::Value>, vocab::CollaborationErrorKind> read_cache_get(Engine& engine,
                                                                                      std::string_view key);

// Keeps `view` under `key` when `token` (taken before the view was built) is
// still the current one; otherwise drops it and succeeds, since the view may
// be outdated. Success therefore does not mean the view was kept. The
// token's kinds, with the view dropped.
std::expected<void, vocab::CollaborationErrorKind> read_cache_put(Engine& engine, std::string key,
                                                                  const ReadCacheToken& token, json::Value view);

// What the views do: the cached view while it is current; otherwise the
// token, then `build`, whose view is answered and handed to the cache under
// the token taken before building. The get's, the build's and the put's
// kinds; a failed put answers its kind, not the view.
using ViewBuilder = std::function<std::expected<json::Value, vocab::CollaborationErrorKind>()>;
std::expected<json::Value, vocab::CollaborationErrorKind> read_cached_view(Engine& engine, std::string key,
                                                                           const ViewBuilder& build);

// A cheap number that moves whenever the task store changes: its
// connection's total change count (this engine's own writes) plus
// `lab_data_generation` (other connections' writes, as the pump notices
// them). The service shows it as "app_gen". A closed engine answers the
// generation alone.
std::uint64_t lab_change_token(Engine& engine);

}  // namespace korvelin::collab::engine
