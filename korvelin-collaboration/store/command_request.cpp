#include "korvelin-collaboration/store/command_request.hpp"

#include <array>

#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

namespace request_text {

namespace {
template <std::size_t N>
bool append_word(std::string& out, const std::array<std::string_view, N>& words, std::size_t index) {
  json::write_string(out, words[index]);
  return true;
}
}  // namespace

StoreResult<std::string> unwritable() { return std::unexpected(ErrorKind::InvalidInput); }

bool append(std::string& out, lab_state::ControlMode mode) {
  return append_word(out, std::array<std::string_view, 2>{"automatic", "fine"}, static_cast<std::size_t>(mode));
}

bool append(std::string& out, ContextChoice choice) {
  return append_word(out, std::array<std::string_view, 2>{"compact_context", "keep_context"},
                     static_cast<std::size_t>(choice));
}

bool append(std::string& out, RestartProgress progress) {
  return append_word(out,
                     std::array<std::string_view, 7>{"scheduled", "restarting", "resumed", "deferred", "blocked",
                                                     "failed", "reconciliation_required"},
                     static_cast<std::size_t>(progress));
}

bool append(std::string& out, const RestartTarget& target) {
  out += "{\"expected_instance_version\":";
  json::write_u64(out, target.expected_instance_version);
  out += ",\"target_revision\":";
  json::write_u64(out, target.target_revision);
  out += ",\"when\":";
  return append_word(out, std::array<std::string_view, 3>{"now", "after_turn", "later"},
                     static_cast<std::size_t>(target.when)) &&
         (out += '}', true);
}

}  // namespace request_text

StoreResult<ReplayOutcome> replay_check(CollaborationStore& store, std::string_view command_id,
                                        const std::function<StoreResult<std::string>()>& write) {
  if (!vocab::ids::validate_request_id(command_id)) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY(const auto stored, mapped(store.connection.query_optional<std::optional<std::string>>(
                                "SELECT request FROM lab_commands WHERE id=?1", command_id)));
  if (!stored || !*stored) return ReplayOutcome::NotApplied;
  KV_TRY(const std::string request, write());
  if (request != **stored) return std::unexpected(ErrorKind::IdempotencyConflict);
  return ReplayOutcome::Replayed;
}

}  // namespace korvelin::collab::store
