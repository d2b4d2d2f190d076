#pragma once
// Feedback routes: a Feedback message travels as the input of a session
// turn. Its route (session, session attempt, turn) is bound to one claimed
// delivery attempt, acknowledged by that session's own runtime (which also
// confirms the delivery), or rejected when the agent refused the turn (the
// message goes back to the queue).
#include <cstdint>
#include <string_view>

#include "korvelin-application/service/application_service.hpp"
#include "korvelin-application/sqlite/feedback.hpp"
#include "korvelin-application/sqlite/outbox.hpp"

namespace korvelin::application {

using sqlite::FeedbackRoute;

// The two native refusals of a turn that send feedback back to the queue.
inline constexpr std::string_view feedback_rejection_reasons[] = {"codex_turn_start_rejected", "pi_prompt_rejected"};

Result<void> bind_feedback_route(ApplicationService& service, std::string_view caller_key,
                                 const sqlite::DeliveryClaim& claim, const FeedbackRoute& route);
Result<void> acknowledge_feedback_route(ApplicationService& service, std::string_view caller_key,
                                        const sqlite::DeliveryClaim& claim, std::string_view turn_id);
// True when the rejection was recorded now, false when this same rejection
// already was.
Result<bool> reject_feedback_route(ApplicationService& service, std::string_view caller_key, std::int64_t message_id,
                                   const FeedbackRoute& route, std::string_view reason);

}  // namespace korvelin::application
