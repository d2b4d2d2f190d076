#include "korvelin-collaboration/commands/governance_commands.hpp"

#include <string>

namespace korvelin::collab::commands {

Applied answer_delivery_conflict(CollaborationStore& store, std::uint64_t message_sequence,
                                 std::string_view question_id) {
  return runner::run(store, "answer-conflict-" + std::to_string(message_sequence),
                     store::CommandRequest::write_kind_and_id(std::nullopt, "answer_delivery_conflict", question_id),
                     runner::always([](lab_state::LabState& state) { state.control = lab_state::ControlState::Paused; }));
}

}  // namespace korvelin::collab::commands
