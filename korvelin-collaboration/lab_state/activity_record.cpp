#include "korvelin-collaboration/lab_state/activity_record.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field activity_field_fields[] = {
    field<&ActivityField::label>("label"),
    field<&ActivityField::value>("value"),
    field<&ActivityField::hidden>("hidden"),
};
constexpr Record activity_field{"ActivityField", activity_field_fields, Unknown::skip};

constexpr Field output_fields[] = {
    field<&ActivityOutput::head>("head"),
    field<&ActivityOutput::tail>("tail"),
    field<&ActivityOutput::total_bytes>("total_bytes"),
    field<&ActivityOutput::omitted_bytes>("omitted_bytes"),
    field<&ActivityOutput::held_bytes>("held_bytes", defaulted),
    field<&ActivityOutput::secret_block>("secret_block", defaulted),
};
constexpr Record activity_output{"ActivityOutput", output_fields, Unknown::skip};

constexpr Field file_fields[] = {
    field<&ActivityFile::path>("path"),
    field<&ActivityFile::hidden>("hidden"),
    field<&ActivityFile::change>("change"),
    field<&ActivityFile::additions>("additions"),
    field<&ActivityFile::deletions>("deletions"),
    field<&ActivityFile::detail_id>("detail_id"),
};
constexpr Record activity_file{"ActivityFile", file_fields, Unknown::skip};

constexpr Field plan_step_fields[] = {
    field<&PlanStep::text>("text"),
    field<&PlanStep::status>("status"),
};
constexpr Record plan_step{"PlanStep", plan_step_fields, Unknown::skip};

constexpr Field flags_fields[] = {
    field<&ActivityFlags::private_file>("private_file"),
    field<&ActivityFlags::unsupported_shape>("unsupported_shape"),
    field<&ActivityFlags::hidden_fields>("hidden_fields"),
};
constexpr Record activity_flags{"ActivityFlags", flags_fields, Unknown::skip};

constexpr Field detail_fields[] = {
    field<&ActivityDetailRef::id>("id"),
    field<&ActivityDetailRef::kind>("kind"),
    field<&ActivityDetailRef::file_path>("file_path"),
    field<&ActivityDetailRef::bytes>("bytes"),
    field<&ActivityDetailRef::truncated>("truncated"),
};
constexpr Record activity_detail_ref{"ActivityDetailRef", detail_fields, Unknown::skip};

constexpr Field record_fields[] = {
    field<&ActivityRecord::id>("id"),
    field<&ActivityRecord::rev>("rev", defaulted),
    field<&ActivityRecord::order>("order", defaulted),
    field<&ActivityRecord::turn_id>("turn_id"),
    field<&ActivityRecord::parent_activity_id>("parent_activity_id", omit_if_none),
    field<&ActivityRecord::instance_id>("instance_id"),
    field<&ActivityRecord::role>("role"),
    field<&ActivityRecord::task_id>("task_id"),
    field<&ActivityRecord::run_id>("run_id"),
    field<&ActivityRecord::revision>("revision"),
    field<&ActivityRecord::kind>("kind"),
    field<&ActivityRecord::tool_name>("tool_name"),
    field<&ActivityRecord::summary>("summary"),
    field<&ActivityRecord::status>("status"),
    field<&ActivityRecord::input>("input"),
    field<&ActivityRecord::output>("output"),
    field<&ActivityRecord::exit_code>("exit_code"),
    field<&ActivityRecord::cwd>("cwd"),
    field<&ActivityRecord::native_duration_ms>("native_duration_ms"),
    field<&ActivityRecord::started_at_ms>("started_at_ms"),
    field<&ActivityRecord::ended_at_ms>("ended_at_ms"),
    field<&ActivityRecord::files>("files"),
    field<&ActivityRecord::plan>("plan"),
    field<&ActivityRecord::approval_id>("approval_id"),
    field<&ActivityRecord::flags>("flags"),
    field<&ActivityRecord::details>("details"),
};
constexpr Record activity_record{"ActivityRecord", record_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ActivityField>) { return activity_field; }
const json::Record& describe(json::of<ActivityOutput>) { return activity_output; }
const json::Record& describe(json::of<ActivityFile>) { return activity_file; }
const json::Record& describe(json::of<PlanStep>) { return plan_step; }
const json::Record& describe(json::of<ActivityFlags>) { return activity_flags; }
const json::Record& describe(json::of<ActivityDetailRef>) { return activity_detail_ref; }
const json::Record& describe(json::of<ActivityRecord>) { return activity_record; }

}  // namespace korvelin::collab::lab_state
