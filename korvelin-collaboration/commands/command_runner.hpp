#pragma once
// How the catalogue's commands hand themselves to the executor: the request
// written first (a writer's failure ends the command before the database is
// touched), then the command under its id with its change.
#include <string>
#include <string_view>
#include <utility>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/command_request.hpp"
#include "korvelin-collaboration/store/executor.hpp"

namespace korvelin::collab::commands {

using store::CollaborationStore;
using store::ErrorKind;
using store::ExpectedVersion;
using store::StoreResult;
using Applied = StoreResult<store::CommandOutcome<void>>;

}  // namespace korvelin::collab::commands

namespace korvelin::collab::commands::runner {

Applied run(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
            StoreResult<std::string> request, const store::Change<void>& change);
// Without an expected version, as almost every command runs.
inline Applied run(CollaborationStore& store, std::string_view command_id, StoreResult<std::string> request,
                   const store::Change<void>& change) {
  return run(store, command_id, std::nullopt, std::move(request), change);
}
// Under a fresh id of `prefix` and 32 hexadecimal digits, answered.
StoreResult<std::string> run_fresh(CollaborationStore& store, std::string_view prefix,
                                   StoreResult<std::string> request, const store::Change<void>& change);

// A change that cannot refuse.
template <class F>
store::Change<void> always(F edit) {
  return [edit = std::move(edit)](lab_state::LabState& state) -> StoreResult<void> {
    edit(state);
    return {};
  };
}

}  // namespace korvelin::collab::commands::runner
