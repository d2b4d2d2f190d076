#pragma once
// Answering the questions that agents ask while they work. The user answers
// through the conversation API; the coordinator's answer tool and its
// summary pass answer on the coordinator's behalf and name it as the
// principal. A question raised by a native agent session is answered in the
// agent's running turn by the native-question service; every other one by
// an "answer" command that records the answer (also a late one, as not
// effective) and then announces it in the conversation.
#include <optional>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/question.hpp"

namespace korvelin::collab::engine {

inline constexpr std::size_t kMaxAnswerBytes = 16'384;

// Whether the question's recorded answer is this text by this answerer
// ("user" without a principal, "coordinator:<principal>" with one); a
// question without `answered_by` matches nothing.
bool answer_matches_recorded(const lab_state::Question& question, std::string_view text,
                             const std::optional<std::string>& principal);

// [null,["answer",question,text,principal or null]] under the caller's id,
// then the answer message (again on a replay, which records nothing new).
// NotFound for a closed engine or an unknown question; InvalidInput for a
// blank text, one over 16384 bytes, or one that is none of the offered
// options where no other answer is allowed; Forbidden when a principal
// answers a question without a run; CoordinatorLocked during a handoff (not
// for a replay); CorruptStore for a task id that is not an identifier; the
// task store's kinds mapped; the executor's and the delivery's kinds.
Status answer_question(Engine& engine, std::string_view command_id, std::string_view question_id,
                       std::string_view text, const std::optional<std::string>& principal);

}  // namespace korvelin::collab::engine
