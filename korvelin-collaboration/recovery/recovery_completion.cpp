#include "korvelin-collaboration/recovery/recovery_completion.hpp"

#include <string>
#include <utility>

namespace korvelin::collab::recovery {

std::expected<void, vocab::CollaborationErrorKind> complete_session_recovery(
    lab_state::LabState& state, std::string_view key, const lab_state::SessionRecoveryRecord& expected) {
  using Kind = vocab::CollaborationErrorKind;
  const std::string name(key);
  const auto pending = state.session_recoveries.find(name);
  if (pending == state.session_recoveries.end() || pending->second != expected) {
    return std::unexpected(Kind(Kind::IdempotencyConflict));
  }
  const auto finished = state.session_recovery_results.find(name);
  if (finished != state.session_recovery_results.end() && finished->second != expected) {
    return std::unexpected(Kind(Kind::IdempotencyConflict));
  }
  // Copied first: `expected` may be the very record being removed.
  lab_state::SessionRecoveryRecord record = expected;
  state.session_recoveries.erase(pending);
  state.session_recovery_results.insert_or_assign(name, std::move(record));
  return {};
}

}  // namespace korvelin::collab::recovery
