#include "korvelin-collaboration/scheduled_checks/scheduled_check.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::scheduled_checks {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field request_fields[] = {
    field<&ScheduledCheckRequest::check_id>("check_id"),
    field<&ScheduledCheckRequest::task_id>("task_id"),
    field<&ScheduledCheckRequest::run_id>("run_id"),
    field<&ScheduledCheckRequest::revision>("revision"),
    field<&ScheduledCheckRequest::expected_task_version>("expected_task_version"),
    field<&ScheduledCheckRequest::due_at_ms>("due_at_ms"),
    field<&ScheduledCheckRequest::text>("text"),
};
constexpr Record request{"ScheduledCheckRequest", request_fields, Unknown::refuse};

constexpr Field view_fields[] = {
    field<&ScheduledCheckView::check_id>("check_id"),
    field<&ScheduledCheckView::task_id>("task_id"),
    field<&ScheduledCheckView::run_id>("run_id"),
    field<&ScheduledCheckView::revision>("revision"),
    field<&ScheduledCheckView::session_id>("session_id"),
    field<&ScheduledCheckView::instance_id>("instance_id"),
    field<&ScheduledCheckView::due_at_ms>("due_at_ms"),
    field<&ScheduledCheckView::text>("text"),
    field<&ScheduledCheckView::state>("state"),
    field<&ScheduledCheckView::reason>("reason"),
    field<&ScheduledCheckView::approval_id>("approval_id"),
    field<&ScheduledCheckView::message_id>("message_id"),
    field<&ScheduledCheckView::turn_id>("turn_id"),
    field<&ScheduledCheckView::turn_state>("turn_state"),
    field<&ScheduledCheckView::created_mode>("created_mode"),
    field<&ScheduledCheckView::run_turn_limit>("run_turn_limit"),
    field<&ScheduledCheckView::run_turns_at_schedule>("run_turns_at_schedule"),
    field<&ScheduledCheckView::project_turn_limit>("project_turn_limit"),
    field<&ScheduledCheckView::rule_ref>("rule_ref"),
    field<&ScheduledCheckView::created_at_ms>("created_at_ms"),
    field<&ScheduledCheckView::observed_at_ms>("observed_at_ms"),
    field<&ScheduledCheckView::can_cancel>("can_cancel"),
};
constexpr Record view{"ScheduledCheckView", view_fields, Unknown::skip};

constexpr Field check_fields[] = {
    field<&ScheduledCheck::view>("view"),
    field<&ScheduledCheck::request>("request"),
    field<&ScheduledCheck::command>("command"),
    field<&ScheduledCheck::expected>("expected"),
    field<&ScheduledCheck::input_command>("input_command"),
    field<&ScheduledCheck::approval>("approval"),
    field<&ScheduledCheck::source>("source"),
    field<&ScheduledCheck::approved_by>("approved_by"),
};
constexpr Record check{"ScheduledCheck", check_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ScheduledCheckRequest>) { return request; }
const json::Record& describe(json::of<ScheduledCheckView>) { return view; }
const json::Record& describe(json::of<ScheduledCheck>) { return check; }

}  // namespace korvelin::collab::scheduled_checks
