#pragma once
// The one way a conversation's `LabState` changes by command: one immediate
// transaction of `collaboration.sqlite` that replays a command id recorded
// with the same request, refuses one recorded with another request, checks the
// caller's expected version, runs the change on a working copy of the stored
// document, raises the version by one, stores the document and the request
// together, refreshes the activities of every approval the change added or
// altered, commits, and only then puts the new document into the store's
// cache. The working copy comes from the cache when the counters read under
// the write lock prove the cached document current, else from the stored text.
// Any failure before the commit leaves the document, the journal and the
// activity rows as they were, and the cache as it was or empty.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/command_request.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

// What a command answers: `replayed` when the id was already recorded with
// the same request and nothing ran; otherwise the change's value. A caller
// that needs the earlier outcome of a replayed command reads the state.
template <class T>
struct CommandOutcome {
  bool replayed = false;
  std::optional<T> value;  // empty on a replay
};
template <>
struct CommandOutcome<void> {
  bool replayed = false;
};

// The call site's request writer: the stored text of [expected, payload].
using RequestWriter = std::function<StoreResult<std::string>()>;
// Edits the working copy in place; runs at most once, inside the command's
// transaction, on a document no reader of the cache can see.
template <class T>
using Change = std::function<StoreResult<T>(lab_state::LabState&)>;
// A call site's extra write inside the transaction right after the journal
// row (the switch notices' chat message). Empty for almost every command.
using InTransaction = std::function<StoreResult<void>(CollaborationStore&)>;

// How the coordinator-lock check runs.
enum class HandoffCheck : std::uint8_t {
  // With an expected version, a pending handoff in the read copy refuses the
  // command (CoordinatorLocked); without one, nothing is checked.
  ExpectedVersionOnly,
  // For the recovery command that must not run while a handoff is pending:
  // the cached document (loaded when the cache is stale) is checked before
  // the transaction begins, and a pending handoff is CoordinatorLocked
  // whether or not an expected version is given. This replaces the check of
  // the read copy.
  CachedStateAlways,
};

struct ExecuteOptions {
  HandoffCheck handoff_check = HandoffCheck::ExpectedVersionOnly;
};

namespace detail {
// The change with its value kept on the caller's side.
using ErasedChange = std::function<StoreResult<void>(lab_state::LabState&)>;
StoreResult<bool> execute_erased(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                                 const RequestWriter& write_request, const ErasedChange& change,
                                 const InTransaction& after_journal, const ExecuteOptions& options);
}  // namespace detail

// Runs one command. Kinds: InvalidInput (a command id over 512 bytes, empty,
// blank or with a control character; a request or document that cannot be
// written), IdempotencyConflict, CorruptStore (an unreadable stored document,
// a version that cannot grow), VersionConflict, CoordinatorLocked, the
// change's own kinds, and Busy or Storage from the database. Busy or Storage
// after the commit (refreshing the read observations) leaves the command
// applied and the old cache entry, which no longer matches and is reloaded on
// the next read; a retry with the same id and request is then a replay.
template <class T>
StoreResult<CommandOutcome<T>> execute_command(CollaborationStore& store, std::string_view command_id,
                                               ExpectedVersion expected, const RequestWriter& write_request,
                                               const Change<T>& change, const InTransaction& after_journal = {},
                                               const ExecuteOptions& options = {}) {
  if constexpr (std::is_void_v<T>) {
    KV_TRY(const bool replayed, detail::execute_erased(store, command_id, expected, write_request, change,
                                                       after_journal, options));
    return CommandOutcome<void>{replayed};
  } else {
    std::optional<T> value;
    const detail::ErasedChange erased = [&](lab_state::LabState& state) -> StoreResult<void> {
      KV_TRY(T produced, change(state));
      value.emplace(std::move(produced));
      return {};
    };
    KV_TRY(const bool replayed,
           detail::execute_erased(store, command_id, expected, write_request, erased, after_journal, options));
    CommandOutcome<T> outcome;
    outcome.replayed = replayed;
    if (!replayed) outcome.value = std::move(value);
    return outcome;
  }
}

// The same with a ready request text (a document the caller already wrote).
template <class T>
StoreResult<CommandOutcome<T>> execute_command(CollaborationStore& store, std::string_view command_id,
                                               ExpectedVersion expected, std::string request, const Change<T>& change,
                                               const InTransaction& after_journal = {},
                                               const ExecuteOptions& options = {}) {
  const RequestWriter writer = [&request]() -> StoreResult<std::string> { return request; };
  return execute_command<T>(store, command_id, expected, writer, change, after_journal, options);
}

// The version a command is checked against and the one its stored request
// carries. They differ only where an operation writes commands of its own
// between the caller's read and its command (the coordinator selection): the
// executor checks the version read after those, while the request keeps the
// caller's version so that the caller's retry is recognised as a replay.
struct CommandVersions {
  ExpectedVersion check;
  ExpectedVersion stored;
};
// Writes the request text for the version it is given.
using VersionedRequestWriter = std::function<StoreResult<std::string>(ExpectedVersion stored)>;

template <class T>
StoreResult<CommandOutcome<T>> execute_command(CollaborationStore& store, std::string_view command_id,
                                               const CommandVersions& versions,
                                               const VersionedRequestWriter& write_request, const Change<T>& change,
                                               const InTransaction& after_journal = {},
                                               const ExecuteOptions& options = {}) {
  const RequestWriter writer = [&]() { return write_request(versions.stored); };
  return execute_command<T>(store, command_id, versions.check, writer, change, after_journal, options);
}

// The id of the first command (lowest id) whose stored request is exactly
// `request`, or none. Busy or Storage.
StoreResult<std::optional<std::string>> find_command_by_request(CollaborationStore& store, std::string_view request);

}  // namespace korvelin::collab::store
