#include "korvelin-collaboration/library/mcp_call.hpp"

#include "korvelin-collaboration/store/approval_changes.hpp"

namespace korvelin::collab::library {

namespace {

using store::payload_flag;
using store::payload_member;
using store::payload_text;
using store::put_payload_member;

bool is_mcp_call(const Approval& approval) { return approval.kind == "mcp_call" && approval.payload.is_object(); }

// An approved call recorded before lifecycle 1 may already have run.
bool approved_before_lifecycle(const Approval& approval) {
  if (approval.decision != true) return false;
  const json::Value* lifecycle = payload_member(approval, "mcp_lifecycle");
  return lifecycle == nullptr || !lifecycle->is_number_integer() || *lifecycle != 1;
}

bool state_is(const Approval& approval, std::string_view state) {
  return payload_text(approval, "mcp_state") == state;
}

bool has_text(const Approval& approval, std::string_view name) {
  const json::Value* member = payload_member(approval, name);
  return member != nullptr && !member->is_null();
}

}  // namespace

bool mcp_outcome_unsettled(const Approval& approval) {
  if (!is_mcp_call(approval) || payload_flag(approval, "mcp_effects_checked")) return false;
  if (state_is(approval, "claimed") || state_is(approval, "outcome_unknown")) return true;
  return state_is(approval, "approved") && approved_before_lifecycle(approval);
}

bool session_has_open_mcp_call(const lab_state::LabState& state, std::string_view session_id) {
  for (const auto& [id, approval] : state.approvals) {
    if (payload_text(approval, "session") == session_id && mcp_outcome_unsettled(approval)) return true;
  }
  return false;
}

bool mcp_call_open(const Approval& approval) {
  if (!is_mcp_call(approval)) return false;
  if (!approval.decision && !payload_flag(approval, "invalidated")) return true;
  if (state_is(approval, "claimed") || state_is(approval, "result_saved") || state_is(approval, "approved")) {
    return true;
  }
  return mcp_outcome_unsettled(approval);
}

bool mcp_call_in_scope(const Approval& approval, const McpCallScope& scope) {
  if (approval.kind != "mcp_call") return false;
  const json::Value* run = payload_member(approval, "run");
  if (std::holds_alternative<mcp_scope::All>(scope)) return true;
  if (std::holds_alternative<mcp_scope::Conversation>(scope)) {
    return !approval.task_id && (run == nullptr || run->is_null());
  }
  const auto& in_run = std::get<mcp_scope::Run>(scope);
  return approval.task_id == in_run.task_id && payload_text(approval, "run") == in_run.run_id;
}

void invalidate_mcp_call(Approval& approval, std::string_view reason, bool effects_confirmed) {
  if (!is_mcp_call(approval)) return;
  if (effects_confirmed && mcp_outcome_unsettled(approval)) put_payload_member(approval, "mcp_effects_checked", true);
  const json::Value* outcome = payload_member(approval, "mcp_outcome");
  if (outcome != nullptr && outcome->is_object()) return;
  for (std::string_view final_state : {"ran", "denied", "returned", "cancelled"}) {
    if (state_is(approval, final_state)) return;
  }
  put_payload_member(approval, "invalidated", true);
  put_payload_member(approval, "allow_available", false);
  const bool may_have_run =
      state_is(approval, "claimed") || state_is(approval, "outcome_unknown") || approved_before_lifecycle(approval);
  const char* reason_member = may_have_run ? "mcp_unknown_reason" : "mcp_cancel_reason";
  put_payload_member(approval, "mcp_state", may_have_run ? "outcome_unknown" : "cancelled");
  if (!has_text(approval, reason_member)) put_payload_member(approval, reason_member, std::string(reason));
}

}  // namespace korvelin::collab::library
