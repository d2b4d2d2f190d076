#pragma once
// Changes that commands run on the executor's working copy of a
// conversation's `LabState`: proposing and deciding approvals and the
// members of their payloads, summary reports and their decisions, dispatch
// versions, questions, executor retries and dismissed wake messages. They
// touch no database; a failing change leaves the copy to be dropped, so
// whatever it did before failing never survives.
//
// Approvals are compared with `Approval`'s own equality: field by field,
// the payload as a JSON value whose numbers must be of the same kind (1 and
// 1.0 differ, 0.0 and -0.0 do not) and whose object members may come in any
// order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-application/approval.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/statements.hpp"

namespace korvelin::collab::store {

using application::Approval;

// Payload members. Approval payloads are JSON objects or null; a null
// payload becomes an empty object before its first member is set. A payload
// of any other type cannot take a member: the changes that may fail report
// it as a corrupt store, the ones that never fail leave the approval as it is.

// The member of an object payload, or none.
const json::Value* payload_member(const Approval& approval, std::string_view name);
// The member when it is a text.
std::optional<std::string_view> payload_text(const Approval& approval, std::string_view name);
// Whether the member is the boolean true.
bool payload_flag(const Approval& approval, std::string_view name);
// Creates or replaces one member, keeping the others; false (and nothing
// changed) for a payload that is neither an object nor null.
bool put_payload_member(Approval& approval, std::string_view name, json::Value value);
// The same, with CorruptStore for a payload that cannot take the member.
StoreResult<void> set_payload_member(Approval& approval, std::string_view name, json::Value value);

namespace approvals {

// The approval under `id`, or `missing` (NotFound for most commands).
StoreResult<Approval*> find(lab_state::LabState& state, std::string_view id, ErrorKind missing = ErrorKind::NotFound);

// Inserts a pending approval of the given kind under `id`, replacing one
// with the same id whole (its decision included).
void propose(lab_state::LabState& state, std::string id, std::optional<std::string> task_id, std::string instance_id,
             std::string kind, std::string summary, json::Value payload);
void propose_revision(lab_state::LabState& state, std::string id, std::string task_id, std::string instance_id,
                      std::string summary, json::Value payload);
void propose_dispatch(lab_state::LabState& state, std::string id, std::string task_id, std::string instance_id,
                      std::string summary, json::Value payload);

// Records the decision. A decided approval may be decided again only while
// its answer was not queued (payload "response_delivery" "not_queued"):
// otherwise InvalidTransition. A denial records `command_id` as the payload's
// "decision_command"; an approval keeps an earlier one. NotFound.
StoreResult<void> decide(lab_state::LabState& state, std::string_view id, bool approve, std::string_view command_id);

// The delivery of a decision's answer to the waiting agent.
enum class ResponseDelivery : std::uint8_t { Queued, NotQueued, Reconcile, Written };
std::string_view response_delivery_text(ResponseDelivery delivery);
// Payload "response_delivery" becomes the state. NotFound.
StoreResult<void> set_response_delivery(lab_state::LabState& state, std::string_view id, ResponseDelivery delivery);

// Payload "auto_approved" becomes true; an unknown id changes nothing.
void mark_auto_approved(lab_state::LabState& state, std::string_view id);

}  // namespace approvals

namespace dispatch {
// `dispatch_versions` maps the dispatch call id to the version.
void record_version(lab_state::LabState& state, std::string_view call_id, std::uint64_t version);
}  // namespace dispatch

namespace questions {
void put_question(lab_state::LabState& state, std::string_view id, lab_state::Question question);
}  // namespace questions

namespace summary {
void put_report(lab_state::LabState& state, std::string_view turn_id, collab::summary::SummaryReport report);
// Sets one decision's state and detail, then recomputes the report's status
// from its decisions unless it is "invalid" or "failed" (final here). A
// missing report or decision is CorruptStore.
StoreResult<void> set_decision_state(lab_state::LabState& state, std::string_view turn_id, std::string_view decision_id,
                                     collab::summary::SummaryDecisionState decision_state, std::string detail);
}  // namespace summary

namespace executor_retry {
void put(lab_state::LabState& state, std::string_view key, lab_state::ExecutorRetry retry);
// The three below act only while the entry under `key` still belongs to
// `failed_turn`, so a stale command for an older failure leaves a newer
// entry alone.
void schedule(lab_state::LabState& state, std::string_view key, std::string_view failed_turn, std::uint64_t due_ms,
              bool tools_ran);
void mark_sent(lab_state::LabState& state, std::string_view key, std::string_view failed_turn);
void end(lab_state::LabState& state, std::string_view key, std::string_view failed_turn);
}  // namespace executor_retry

namespace wakeup {
void dismiss_messages(lab_state::LabState& state, const std::vector<std::string>& message_ids);
}  // namespace wakeup

}  // namespace korvelin::collab::store
