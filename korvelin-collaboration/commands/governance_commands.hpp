#pragma once
// The command that governance issues when an answer cannot be delivered:
// its message id already holds another message. The conversation pauses
// and the first answer stays in the question's record.
#include <cstdint>
#include <string_view>

#include "korvelin-collaboration/commands/command_runner.hpp"

namespace korvelin::collab::commands {

// "answer-conflict-<seq of the message holding the id>":
// [null,["answer_delivery_conflict",question]]; the conversation pauses.
// The same collision met again replays.
Applied answer_delivery_conflict(CollaborationStore& store, std::uint64_t message_sequence,
                                 std::string_view question_id);

}  // namespace korvelin::collab::commands
