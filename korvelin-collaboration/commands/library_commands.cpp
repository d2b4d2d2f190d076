#include "korvelin-collaboration/commands/library_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"

namespace korvelin::collab::commands {

namespace {

using store::payload_member;
using store::set_payload_member;
using runner::run_fresh;

}  // namespace

namespace changes {

StoreResult<void> reopen_mcp_calls(lab_state::LabState& state, const std::vector<std::string>& approval_ids) {
  for (const std::string& id : approval_ids) {
    KV_TRY(application::Approval * approval, store::approvals::find(state, id));
    KV_TRY_VOID(set_payload_member(*approval, "mcp_state", "outcome_unknown"));
    KV_TRY_VOID(set_payload_member(*approval, "allow_available", false));
    const json::Value* reason = payload_member(*approval, "mcp_unknown_reason");
    if (reason == nullptr || reason->is_null()) {
      KV_TRY_VOID(set_payload_member(*approval, "mcp_unknown_reason", std::string(engine_texts::reopen_unknown)));
    }
  }
  return {};
}

}  // namespace changes

StoreResult<std::string> reopen_mcp_calls(CollaborationStore& store, const std::vector<std::string>& approval_ids) {
  return run_fresh(store, "mcp-reopen-", store::request_text::single(std::nullopt, approval_ids),
                   [&](lab_state::LabState& state) { return changes::reopen_mcp_calls(state, approval_ids); });
}

}  // namespace korvelin::collab::commands
