#include "korvelin-collaboration/approvals/approval_queries.hpp"

#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/version_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstdio>

namespace korvelin::collab::approvals {
namespace {

const json::Value* member(const json::Value& payload, std::string_view name) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(std::string(name));
  return it == payload.end() ? nullptr : &*it;
}

bool flag(const json::Value& payload, std::string_view name) {
  const json::Value* value = member(payload, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> text(const json::Value& payload, std::string_view name) {
  const json::Value* value = member(payload, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool text_is(const json::Value& payload, std::string_view name, std::string_view expected) {
  const auto value = text(payload, name);
  return value && *value == expected;
}

bool delivery_in(const json::Value& payload, std::initializer_list<std::string_view> states) {
  const auto delivery = text(payload, "response_delivery");
  return delivery && std::ranges::find(states, std::string_view(*delivery)) != states.end();
}

bool of_session(const Approval& approval, std::string_view session_id) {
  return text_is(approval.payload, "session", session_id);
}

// An agent's own permission request names its session and request id.
bool native_permission_request(const json::Value& payload) {
  return text(payload, "session").has_value() && text(payload, "request_id").has_value();
}

bool marked(const json::Value& payload) {
  return flag(payload, "automatic") || flag(payload, "fine_auto_pending") || flag(payload, "lab_bridge_auto") ||
         flag(payload, "auto_denied_invalid_args");
}

template <class Pred>
bool any_approval(const Approvals& approvals, Pred pred) {
  return std::ranges::any_of(approvals, [&](const auto& entry) { return pred(entry.second); });
}

const json::Value* request_member(const json::Value& payload, std::string_view name) {
  const json::Value* request = member(payload, "request");
  return request == nullptr ? nullptr : member(*request, name);
}

[[noreturn]] void no_creation_attempt() {
  // Validated session records always keep their creation attempt.
  std::fputs("a validated session has a creation attempt\n", stderr);
  std::abort();
}

}  // namespace


bool awaits_settlement(const Approval& approval) {
  const json::Value& payload = approval.payload;
  if (flag(payload, "resolved") || flag(payload, "invalidated")) return false;
  if (approval.decision && !delivery_in(payload, {"reconcile", "not_queued"})) return false;
  return !marked(payload) || delivery_in(payload, {"reconcile"});
}

bool mcp_call_needs_engine(const Approval& approval, const OutsideCallTest& further) {
  if (approval.kind != "mcp_call") return false;
  if (!approval.decision && !flag(approval.payload, "invalidated")) return true;
  const auto state = text(approval.payload, "mcp_state");
  if (state && (*state == "claimed" || *state == "result_saved" || *state == "approved")) return true;
  return further && further(approval);
}

bool need_engine_work(const Approvals& approvals, const OutsideCallTest& further) {
  return any_approval(approvals, [&](const Approval& approval) {
    if (mcp_call_needs_engine(approval, further)) return true;
    const json::Value& payload = approval.payload;
    if (flag(payload, "resolved") || flag(payload, "invalidated")) return false;
    if (!approval.decision && marked(payload)) return true;
    if (delivery_in(payload, {"reconcile", "not_queued"})) return true;
    // A delivered answer stays "queued" for good once nothing confirms its
    // write (a denial the agent took, a mutation that completed); only a
    // native permission request still waits for its turn to end or for the
    // write to be confirmed.
    return delivery_in(payload, {"queued"}) && native_permission_request(payload);
  });
}

bool pending_for_instance(const Approvals& approvals, std::string_view instance_id) {
  return any_approval(approvals, [&](const Approval& a) { return !a.decision && a.instance_id == instance_id; });
}

bool session_has_pending(const Approvals& approvals, std::string_view session_id) {
  return any_approval(approvals, [&](const Approval& a) {
    return !a.decision && of_session(a, session_id) && !flag(a.payload, "invalidated");
  });
}

bool session_has_unsettled(const Approvals& approvals, std::string_view session_id) {
  return any_approval(approvals, [&](const Approval& a) {
    return of_session(a, session_id) && (awaits_settlement(a) || delivery_in(a.payload, {"reconcile", "queued"}));
  });
}

bool session_has_open(const Approvals& approvals, std::string_view session_id, bool count_mcp_calls) {
  return any_approval(approvals, [&](const Approval& a) {
    if (!count_mcp_calls && a.kind == "mcp_call") return false;
    return of_session(a, session_id) && !flag(a.payload, "invalidated");
  });
}


namespace approval_payload {

std::optional<std::string> request_run_id(std::optional<std::string> found, const json::Value& payload) {
  if (found) return found;
  const json::Value* value = request_member(payload, "run_id");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> request_task_id(std::optional<std::string> found, const json::Value& payload) {
  if (found) return found;
  const json::Value* value = request_member(payload, "task_id");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> request_revision(std::optional<std::uint64_t> found, const json::Value& payload) {
  if (found) return found;
  const json::Value* value = request_member(payload, "revision");
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

std::optional<std::uint64_t> expected_version(std::optional<std::uint64_t> found, const json::Value& payload) {
  if (found) return found;
  auto digits = text(payload, "expected_version");
  if (!digits) return std::nullopt;
  std::string_view rest = *digits;
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

std::optional<std::string> auto_deny_reason(std::optional<std::string> found, const json::Value& payload) {
  if (found) return found;
  return text(payload, "auto_deny_reason");
}

}  // namespace approval_payload

namespace approval_queries {

std::optional<std::uint64_t> version_number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const auto value = vocab::records::parse_plain_version_text(*text);
  if (!value) return std::nullopt;
  return *value;
}

bool text_has_space_or_separator(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = support::utf8::decode_next(text, pos);
    if (!c) {
      pos = at + 1;
      continue;
    }
    if (support::utf8::is_white_space(*c) || *c == U'/' || *c == U'\\') return true;
  }
  return false;
}

std::string retry_count_text(std::optional<std::uint32_t> count) {
  return count ? std::to_string(*count) : std::string("次数未知");
}

std::optional<std::string> viewport_unknown_key(std::span<const std::string> sorted_keys) {
  constexpr std::array<std::string_view, 4> known = {"dpr", "width", "height", "preset"};
  for (const std::string& key : sorted_keys) {
    if (std::ranges::find(known, key) == known.end()) return key;
  }
  return std::nullopt;
}

}  // namespace approval_queries

namespace session {

bool is_active_attempt_of(const std::optional<application::SessionRecord>& record, std::string_view project_id,
                          std::string_view instance_id, std::string_view attempt_id) {
  if (!record) return false;
  if (record->attempts.empty()) no_creation_attempt();
  const application::SessionAttempt& last = record->attempts.back();
  return record->intent.project == project_id && record->intent.instance == instance_id && last.id == attempt_id &&
         last.state == application::SessionState::Active;
}

}  // namespace session
}  // namespace korvelin::collab::approvals
