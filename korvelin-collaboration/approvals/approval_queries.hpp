#pragma once
// The small questions the engine asks of a conversation's state many times
// in every pump pass: whether approvals still need work, whether a native
// session still has an approval open, what an approval's request names,
// whether a session's last attempt is the active one. Pure functions over
// values the caller holds; unexpected JSON in a payload counts as absent.
#include "korvelin-application/approval.hpp"
#include "korvelin-application/session.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvelin::collab::approvals {

using application::Approval;
// The conversation state's approvals by id, walked in ascending id order.
using Approvals = std::map<std::string, Approval>;


// Whether an approval still awaits settlement: unmarked and undecided, or
// marked and its answer's delivery is to be reconciled.
bool awaits_settlement(const Approval& approval);

// The further test of outside MCP tool calls that decides an "mcp_call"
// approval the two payload rules leave open (the engine's own).
using OutsideCallTest = std::function<bool(const Approval&)>;

// Whether an "mcp_call" approval needs the engine: pending and not
// invalidated, or claimed / result saved / approved, or by the further test.
bool mcp_call_needs_engine(const Approval& approval, const OutsideCallTest& further);

// Whether some approval still needs the Lab's own processing: an MCP call
// that is not settled, an undecided automatic one, an answer whose delivery
// is to be reconciled or was not queued, or a native permission request
// (its payload names a session and a request id) whose answer is queued.
bool need_engine_work(const Approvals& approvals, const OutsideCallTest& further);
bool pending_for_instance(const Approvals& approvals, std::string_view instance_id);
bool session_has_pending(const Approvals& approvals, std::string_view session_id);
bool session_has_unsettled(const Approvals& approvals, std::string_view session_id);
bool session_has_open(const Approvals& approvals, std::string_view session_id, bool count_mcp_calls);


// Readers of an approval's payload. Each returns a value already found
// unchanged, so that chained readers keep the first one found.
namespace approval_payload {

std::optional<std::string> request_run_id(std::optional<std::string> found, const json::Value& payload);
std::optional<std::string> request_task_id(std::optional<std::string> found, const json::Value& payload);
std::optional<std::uint64_t> request_revision(std::optional<std::uint64_t> found, const json::Value& payload);
// An optional "+" and ASCII digits, within 64 bits.
std::optional<std::uint64_t> expected_version(std::optional<std::uint64_t> found, const json::Value& payload);
std::optional<std::string> auto_deny_reason(std::optional<std::string> found, const json::Value& payload);

}  // namespace approval_payload

namespace approval_queries {

// The version number of Fine-mode rules, grants and approvals: ASCII digits
// only, 1..2^63−2, leading zeros accepted ("007" is 7); none otherwise.
// Unlike the records' canonical version texts.
std::optional<std::uint64_t> version_number(const std::optional<std::string>& text);

// A Unicode white-space character, "/" or "\".
bool text_has_space_or_separator(std::string_view text);

// The count in decimal, or "次数未知" when unknown.
std::string retry_count_text(std::optional<std::uint32_t> count);

// The first key (ascending) other than "dpr", "width", "height", "preset".
std::optional<std::string> viewport_unknown_key(std::span<const std::string> sorted_keys);

}  // namespace approval_queries

namespace session {

// Whether the record's intent names this project and instance and its last
// attempt is this one and Active.
bool is_active_attempt_of(const std::optional<application::SessionRecord>& record, std::string_view project_id,
                          std::string_view instance_id, std::string_view attempt_id);

}  // namespace session
}  // namespace korvelin::collab::approvals
