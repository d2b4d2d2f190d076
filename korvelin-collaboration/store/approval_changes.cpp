#include "korvelin-collaboration/store/approval_changes.hpp"

#include <utility>

namespace korvelin::collab::store {

const json::Value* payload_member(const Approval& approval, std::string_view name) {
  if (!approval.payload.is_object()) return nullptr;
  const auto found = approval.payload.find(name);
  return found == approval.payload.end() ? nullptr : &*found;
}

std::optional<std::string_view> payload_text(const Approval& approval, std::string_view name) {
  const json::Value* member = payload_member(approval, name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_ref<const std::string&>());
}

bool payload_flag(const Approval& approval, std::string_view name) {
  const json::Value* member = payload_member(approval, name);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

bool put_payload_member(Approval& approval, std::string_view name, json::Value value) {
  if (approval.payload.is_null()) approval.payload = json::Value::object();
  if (!approval.payload.is_object()) return false;
  approval.payload[std::string(name)] = std::move(value);
  return true;
}

StoreResult<void> set_payload_member(Approval& approval, std::string_view name, json::Value value) {
  if (!put_payload_member(approval, name, std::move(value))) return std::unexpected(ErrorKind::CorruptStore);
  return {};
}

namespace approvals {

StoreResult<Approval*> find(lab_state::LabState& state, std::string_view id, ErrorKind missing) {
  const auto found = state.approvals.find(std::string(id));
  if (found == state.approvals.end()) return std::unexpected(missing);
  return &found->second;
}

void propose(lab_state::LabState& state, std::string id, std::optional<std::string> task_id, std::string instance_id,
             std::string kind, std::string summary, json::Value payload) {
  Approval approval{id,   std::move(task_id), std::move(instance_id), std::move(kind), std::move(summary),
                    std::move(payload), std::nullopt};
  state.approvals.insert_or_assign(std::move(id), std::move(approval));
}

void propose_revision(lab_state::LabState& state, std::string id, std::string task_id, std::string instance_id,
                      std::string summary, json::Value payload) {
  propose(state, std::move(id), std::move(task_id), std::move(instance_id), "revision", std::move(summary),
          std::move(payload));
}

void propose_dispatch(lab_state::LabState& state, std::string id, std::string task_id, std::string instance_id,
                      std::string summary, json::Value payload) {
  propose(state, std::move(id), std::move(task_id), std::move(instance_id), "dispatch", std::move(summary),
          std::move(payload));
}

StoreResult<void> decide(lab_state::LabState& state, std::string_view id, bool approve, std::string_view command_id) {
  KV_TRY(Approval* approval, find(state, id));
  if (approval->decision && payload_text(*approval, "response_delivery") != "not_queued") {
    return std::unexpected(ErrorKind::InvalidTransition);
  }
  approval->decision = approve;
  if (!approve) return set_payload_member(*approval, "decision_command", std::string(command_id));
  return {};
}

std::string_view response_delivery_text(ResponseDelivery delivery) {
  switch (delivery) {
    case ResponseDelivery::Queued: return "queued";
    case ResponseDelivery::NotQueued: return "not_queued";
    case ResponseDelivery::Reconcile: return "reconcile";
    case ResponseDelivery::Written: return "written";
  }
  return "reconcile";  // unreachable: every value is listed
}

StoreResult<void> set_response_delivery(lab_state::LabState& state, std::string_view id, ResponseDelivery delivery) {
  KV_TRY(Approval* approval, find(state, id));
  return set_payload_member(*approval, "response_delivery", std::string(response_delivery_text(delivery)));
}

void mark_auto_approved(lab_state::LabState& state, std::string_view id) {
  const auto found = state.approvals.find(std::string(id));
  if (found != state.approvals.end()) put_payload_member(found->second, "auto_approved", true);
}

}  // namespace approvals

namespace dispatch {
void record_version(lab_state::LabState& state, std::string_view call_id, std::uint64_t version) {
  state.dispatch_versions.insert_or_assign(std::string(call_id), version);
}
}  // namespace dispatch

namespace questions {
void put_question(lab_state::LabState& state, std::string_view id, lab_state::Question question) {
  state.questions.insert_or_assign(std::string(id), std::move(question));
}
}  // namespace questions

namespace summary {

void put_report(lab_state::LabState& state, std::string_view turn_id, collab::summary::SummaryReport report) {
  state.summary_reports.insert_or_assign(std::string(turn_id), std::move(report));
}

namespace {
collab::summary::SummaryReportStatus status_from_decisions(
    const std::vector<collab::summary::SummaryDecision>& decisions) {
  bool any_applied = false;
  bool all_applied = true;
  for (const collab::summary::SummaryDecision& decision : decisions) {
    if (decision.state == collab::summary::SummaryDecisionState::Pending)
      return collab::summary::SummaryReportStatus::Pending;
    if (decision.state == collab::summary::SummaryDecisionState::Applied) {
      any_applied = true;
    } else {
      all_applied = false;
    }
  }
  if (all_applied) return collab::summary::SummaryReportStatus::Applied;
  return any_applied ? collab::summary::SummaryReportStatus::Partial : collab::summary::SummaryReportStatus::Incomplete;
}
}  // namespace

StoreResult<void> set_decision_state(lab_state::LabState& state, std::string_view turn_id, std::string_view decision_id,
                                     collab::summary::SummaryDecisionState decision_state, std::string detail) {
  const auto report = state.summary_reports.find(std::string(turn_id));
  if (report == state.summary_reports.end()) return std::unexpected(ErrorKind::CorruptStore);
  std::vector<collab::summary::SummaryDecision>& decisions = report->second.decisions;
  auto decision = decisions.begin();
  while (decision != decisions.end() && decision->id != decision_id) ++decision;
  if (decision == decisions.end()) return std::unexpected(ErrorKind::CorruptStore);
  decision->state = decision_state;
  decision->detail = std::move(detail);
  const collab::summary::SummaryReportStatus status = report->second.status;
  if (status != collab::summary::SummaryReportStatus::Invalid &&
      status != collab::summary::SummaryReportStatus::Failed) {
    report->second.status = status_from_decisions(decisions);
  }
  return {};
}

}  // namespace summary

namespace executor_retry {

namespace {
lab_state::ExecutorRetry* entry_of(lab_state::LabState& state, std::string_view key, std::string_view failed_turn) {
  const auto found = state.executor_retries.find(std::string(key));
  if (found == state.executor_retries.end() || found->second.failed_turn != failed_turn) return nullptr;
  return &found->second;
}
}  // namespace

void put(lab_state::LabState& state, std::string_view key, lab_state::ExecutorRetry retry) {
  state.executor_retries.insert_or_assign(std::string(key), std::move(retry));
}

void schedule(lab_state::LabState& state, std::string_view key, std::string_view failed_turn, std::uint64_t due_ms,
              bool tools_ran) {
  if (lab_state::ExecutorRetry* retry = entry_of(state, key, failed_turn)) {
    retry->due_ms = due_ms;
    retry->tools_ran = tools_ran;
  }
}

void mark_sent(lab_state::LabState& state, std::string_view key, std::string_view failed_turn) {
  if (lab_state::ExecutorRetry* retry = entry_of(state, key, failed_turn)) {
    retry->sent = true;
    retry->due_ms.reset();
  }
}

void end(lab_state::LabState& state, std::string_view key, std::string_view failed_turn) {
  if (entry_of(state, key, failed_turn) != nullptr) state.executor_retries.erase(std::string(key));
}

}  // namespace executor_retry

namespace wakeup {
void dismiss_messages(lab_state::LabState& state, const std::vector<std::string>& message_ids) {
  state.dismissed_wakeup_messages.insert(message_ids.begin(), message_ids.end());
}
}  // namespace wakeup

}  // namespace korvelin::collab::store
