#pragma once
// Messages that the engine posts once under a fixed id (answers to
// questions, their copies to the coordinator, retried user sends): a repeat
// of the post is recognised against the stored message even after a turn
// took it (its delivery and turn moved on) or a handoff gave it another
// recipient.
//
// An answer to a question reaches the conversation as a message under the
// answer command's id: to the asking agent when it took effect, as a record
// only when it came too late. The user's effective answer to a task's
// question is also copied to the coordinator of the question's run. The
// delivery runs when the answer is given and again for every answered
// question when the conversation opens and in every scheduling step, so an
// interrupted delivery is finished later; a delivery that meets another
// message under its id pauses the conversation instead of overwriting it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::governance {

// The message's sequence: the stored one when a message with its id is
// stored and equal to it once the stored delivery, turn, recipient and
// sequence are taken over; otherwise the message is appended in a
// transaction of its own. Kinds: IdempotencyConflict (a stored message with
// other content), CorruptStore, and those of `store::append_message_tx`.
store::StoreResult<std::uint64_t> post_message_once(store::CollaborationStore& store, lab_state::ChatMessage message,
                                                    store::MessageServices& references,
                                                    const support::Clock& clock = support::SystemClock::instance());

using engine::Kind;

// Texts of the answer messages.
inline constexpr std::string_view kEffectiveAnswerPrefix = "问题答复：";
inline constexpr std::string_view kLateAnswerPrefix = "迟到或任务取消后的答复（仅保留记录，未覆盖已生效答案）：";

// Who answered, from a stored `answered_by`: none for "user", the
// coordinator's instance id for "coordinator:<id>"; any other text is
// CorruptStore.
std::expected<std::optional<std::string>, Kind> parse_answerer(std::string_view answered_by);

// Posts the answer once under `message_id` (the answer command's id): an
// effective answer as a queued text to the asking instance, a late one as a
// processed status record without recipient. An effective answer of the
// user to a task's question is also posted once to the coordinator of the
// question's run (else the task's), under "<message_id>-coordinator" or,
// when that id is too long or not a checked text,
// "answer-coordinator-<sequence of the answer>". NotFound for a closed
// engine; IdempotencyConflict when another message holds an id;
// CorruptStore for a task id that is not an identifier or a run the task
// does not have; the task store's kinds mapped; the stores' kinds.
std::expected<void, Kind> deliver_answer(engine::Engine& engine, const lab_state::Question& question,
                                         std::string_view message_id, std::string_view text,
                                         const std::optional<std::string>& answerer, bool effective);

// `deliver_answer`, except that another message under the answer's id
// pauses the conversation ("answer-conflict-<its sequence>") and posts one
// failed status notice under that id; the answer stays in the question.
std::expected<void, Kind> deliver_answer_guarded(engine::Engine& engine, const lab_state::Question& question,
                                                 std::string_view message_id, std::string_view text,
                                                 const std::optional<std::string>& answerer, bool effective);

// Delivers every recorded answer of every answered question, in question
// id order (native questions are answered in their turn and left out): an
// answer kept only in the question's older single fields under the first
// answer command recorded for it, then each recorded answer under its
// command id. Nothing while a coordinator handoff is pending. The first
// failure ends the pass. NotFound for a closed engine.
std::expected<void, Kind> reconcile_answer_deliveries(engine::Engine& engine);

}  // namespace korvelin::collab::governance
