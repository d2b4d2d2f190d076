#pragma once
// A user's reason for denying an approval, recorded on the approval's
// payload inside the conversation document so that the denial reaches the
// agent and the feed. Each record is one conversation command: the change
// functions below run inside the command executor, which journals the
// caller's request and rewrites the approval's activity rows.
#include <string>
#include <string_view>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/executor.hpp"

namespace korvelin::collab::store {

using store::StoreResult;

// Sets the payload members "deny_reason", "deny_reason_command" and
// "deny_reason_id" to the three texts, replacing earlier values; the
// payload's other members stay. NotFound when the state holds no approval
// with this id; CorruptStore when the approval's payload is neither an
// object nor null (a null payload becomes an object).
StoreResult<void> annotate_denial(lab_state::LabState& state, std::string_view approval_id, std::string_view reason,
                                  std::string_view command, std::string_view id);

// Sets the payload member "deny_reason_returns_queued" to true, whether or
// not a reason was recorded. NotFound / CorruptStore as above.
StoreResult<void> mark_denial_returns_queued(lab_state::LabState& state, std::string_view approval_id);

// The two changes as conversation commands under the caller's command id,
// expected version and stored request text. A repeated id with the same
// request is a replay and changes nothing; see store::execute_command for
// the other kinds.
StoreResult<store::CommandOutcome<void>> record_denial_reason(store::CollaborationStore& store,
                                                              std::string_view command_id,
                                                              store::ExpectedVersion expected, std::string request,
                                                              std::string approval_id, std::string reason,
                                                              std::string command, std::string id);
StoreResult<store::CommandOutcome<void>> record_denial_returns_queued(store::CollaborationStore& store,
                                                                     std::string_view command_id,
                                                                     store::ExpectedVersion expected,
                                                                     std::string request, std::string approval_id);

}  // namespace korvelin::collab::store
