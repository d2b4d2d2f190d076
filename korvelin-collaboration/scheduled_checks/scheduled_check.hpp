#pragma once
// A follow-up check booked for one run of a task: the booking request (also
// the payload of the "schedule_check" command), its current view, and the
// stored record of a "scheduled_check" execution-control row. The store
// rewrites a check only when its written text changes, so writing is
// deterministic member for member.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/execution_policy.hpp"
#include "korvelin-collaboration/lab_state/assignment_source.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::scheduled_checks {

// Refuses members it does not know; nothing in it may be null.
struct ScheduledCheckRequest {
  std::string check_id;
  std::string task_id;
  std::string run_id;
  std::uint32_t revision = 0;
  std::uint64_t expected_task_version = 0;
  std::uint64_t due_at_ms = 0;
  std::string text;
  bool operator==(const ScheduledCheckRequest&) const = default;
};
const json::Record& describe(json::of<ScheduledCheckRequest>);

enum class ScheduledCheckState : std::uint8_t {
  scheduled, held, awaiting_approval, queuing, queued, accepted, running, turn_ended, delivery_failed, reconcile,
  cancelled
};
inline constexpr std::string_view scheduled_check_state_words[] = {
    "scheduled", "held",    "awaiting_approval", "queuing",   "queued",   "accepted",
    "running",   "turn_ended", "delivery_failed", "reconcile", "cancelled"};
inline constexpr json::Words scheduled_check_state_table{"ScheduledCheckState", scheduled_check_state_words};
constexpr const json::Words& describe(json::of<ScheduledCheckState>) { return scheduled_check_state_table; }

// Skips members it does not know; all twenty-two are always written, none
// as null.
struct ScheduledCheckView {
  std::string check_id;
  std::string task_id;
  std::string run_id;
  std::uint32_t revision = 0;
  std::string session_id;
  std::string instance_id;
  std::uint64_t due_at_ms = 0;
  std::string text;
  ScheduledCheckState state = ScheduledCheckState::scheduled;
  std::optional<std::string> reason;
  std::optional<std::string> approval_id;
  std::optional<std::string> message_id;
  std::optional<std::string> turn_id;
  std::optional<lab_state::ChatTurnState> turn_state;
  lab_state::ControlMode created_mode = lab_state::ControlMode::Automatic;
  std::optional<std::uint32_t> run_turn_limit;
  std::uint32_t run_turns_at_schedule = 0;
  std::optional<std::uint32_t> project_turn_limit;
  std::optional<application::DispatchRuleRef> rule_ref;
  std::optional<std::uint64_t> created_at_ms;
  std::optional<std::uint64_t> observed_at_ms;
  bool can_cancel = false;
  bool operator==(const ScheduledCheckView&) const = default;
};
const json::Record& describe(json::of<ScheduledCheckView>);

// Skips members it does not know; `approved_by` is written as null when none.
struct ScheduledCheck {
  ScheduledCheckView view;
  ScheduledCheckRequest request;  // exactly as booked
  std::string command;
  std::uint64_t expected = 0;
  std::string input_command;
  std::string approval;
  lab_state::AssignmentSource source;
  std::optional<std::string> approved_by;
  bool operator==(const ScheduledCheck&) const = default;
};
const json::Record& describe(json::of<ScheduledCheck>);

}  // namespace korvelin::collab::scheduled_checks
