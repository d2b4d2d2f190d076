#pragma once
// Where a feedback message's delivery attempt went (session, session attempt,
// turn), its acknowledgement on exactly that route, and a native rejection
// that sends the message back to the queue.
#include <cstdint>
#include <string>
#include <string_view>

#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/sqlite/store.hpp"

namespace korvelin::application::sqlite {

struct FeedbackRoute {
  std::string session_id;
  std::string session_attempt;
  std::string turn_id;
  bool operator==(const FeedbackRoute&) const = default;
};

// The route of the claim's attempt; recording the same route again changes
// nothing, another route for that attempt is IdempotencyConflict.
Result<void> record_feedback_route(WriteTransaction& transaction, const DeliveryClaim& claim,
                                   const FeedbackRoute& route);
// BindingMismatch unless the claim's attempt has exactly this route;
// acknowledging twice succeeds.
Result<void> acknowledge_feedback_route(WriteTransaction& transaction, const DeliveryClaim& claim,
                                        const FeedbackRoute& route);
// Records the rejection of the newest attempt routed to this session,
// attempt and turn and requeues the message; false when this very rejection
// was recorded before. BindingMismatch without such a route,
// InvalidTransition for an acknowledged route or one whose attempt is no
// longer being written, IdempotencyConflict for another code.
Result<bool> reject_feedback_route(WriteTransaction& transaction, std::int64_t message_id,
                                   const FeedbackRoute& route, std::string_view rejection_code);

// Whether a session of `session_instance` may carry a feedback message for
// `recipient`: never for the user, always for the recipient itself, and for
// the task's current coordinator when it replaced the recipient somewhere in
// the task's coordinator history. Errors are the task replay's.
Result<bool> may_serve_recipient(WriteTransaction& transaction, std::string_view task_id,
                                 const OutboundRecipient& recipient, std::string_view session_instance);

}  // namespace korvelin::application::sqlite
