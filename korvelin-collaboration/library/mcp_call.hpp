#pragma once
// The lifecycle of an outside MCP tool-service call as its approval's
// payload records it: whether the call may have run without a known result,
// whether it still needs the user or the Lab, which calls a stopped scope
// covers, and the invalidation that every stop, close, failure and recovery
// path applies. Pure functions of one approval; missing or mistyped payload
// members read as absent, so nothing here fails.
#include <string>
#include <string_view>
#include <variant>

#include "korvelin-application/approval.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"

namespace korvelin::collab::library {

using application::Approval;

namespace mcp_scope {
struct All {};
// Requests made outside any task.
struct Conversation {};
struct Run {
  std::string task_id;
  std::string run_id;
};
}  // namespace mcp_scope
using McpCallScope = std::variant<mcp_scope::All, mcp_scope::Conversation, mcp_scope::Run>;

// The call may have run, nobody knows its result and the user has not
// confirmed its side effects.
bool mcp_outcome_unsettled(const Approval& approval);
// Some approval of the session's requests is unsettled.
bool session_has_open_mcp_call(const lab_state::LabState& state, std::string_view session_id);
// The call still needs the user or the Lab.
bool mcp_call_open(const Approval& approval);
bool mcp_call_in_scope(const Approval& approval, const McpCallScope& scope);

// Ends an unsettled call with `reason`: a call that cannot have run is
// "cancelled", one that may have run "outcome_unknown"; the first reason
// recorded stays. A saved outcome or a final state ("ran", "denied",
// "returned", "cancelled") is left as it is, apart from the effects-checked
// mark. Approvals of other kinds are never changed.
void invalidate_mcp_call(Approval& approval, std::string_view reason, bool effects_confirmed);

}  // namespace korvelin::collab::library
