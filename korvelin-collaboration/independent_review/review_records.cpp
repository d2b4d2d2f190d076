#include "korvelin-collaboration/independent_review/review_records.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::independent_review {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;
namespace ra = review_actor;
namespace rc = review_command;

constexpr Field coordinator_fields[] = {field<&ra::Coordinator::instance_id>("instance_id")};
constexpr Record coordinator_form{"Coordinator", coordinator_fields, Unknown::skip, "IndependentReviewActor"};
constexpr Field executor_fields[] = {field<&ra::Executor::instance_id>("instance_id")};
constexpr Record executor_form{"Executor", executor_fields, Unknown::skip, "IndependentReviewActor"};
constexpr Alt actor_alts[] = {
    unit<IndependentReviewActor, ra::User>("user", Unknown::skip),
    record<IndependentReviewActor, ra::Coordinator>("coordinator", coordinator_form),
    record<IndependentReviewActor, ra::Executor>("executor", executor_form),
};
constexpr Variant actor{"IndependentReviewActor", internal("role"), actor_alts};

constexpr Field material_fields[] = {
    field<&IndependentReviewMaterial::material>("material"),
    field<&IndependentReviewMaterial::title>("title"),
    field<&IndependentReviewMaterial::kind>("kind"),
    field<&IndependentReviewMaterial::use_as>("use_as"),
};
constexpr Record material{"IndependentReviewMaterial", material_fields, Unknown::skip};

constexpr Field source_fields[] = {
    field<&IndependentReviewSource::task_id>("task_id"),
    field<&IndependentReviewSource::task_version>("task_version"),
    field<&IndependentReviewSource::revision>("revision"),
    field<&IndependentReviewSource::submission_id>("submission_id"),
    field<&IndependentReviewSource::run_id>("run_id"),
    field<&IndependentReviewSource::instance_id>("instance_id"),
    field<&IndependentReviewSource::coordinator_id>("coordinator_id"),
    field<&IndependentReviewSource::requirements>("requirements"),
    field<&IndependentReviewSource::summary>("summary"),
    field<&IndependentReviewSource::artifacts>("artifacts"),
    field<&IndependentReviewSource::checks>("checks"),
    field<&IndependentReviewSource::remaining_work>("remaining_work"),
    field<&IndependentReviewSource::outcome>("outcome"),
    field<&IndependentReviewSource::materials>("materials"),
    field<&IndependentReviewSource::material_details>("material_details"),
    field<&IndependentReviewSource::implementation_instances>("implementation_instances"),
};
constexpr Record source{"IndependentReviewSource", source_fields, Unknown::skip};

constexpr Field request_fields[] = {
    field<&IndependentReviewRequest::id>("id"),
    field<&IndependentReviewRequest::command_id>("command_id"),
    field<&IndependentReviewRequest::source>("source"),
    field<&IndependentReviewRequest::reviewer_instance_id>("reviewer_instance_id"),
    field<&IndependentReviewRequest::setting_version>("setting_version"),
    field<&IndependentReviewRequest::review_task_id>("review_task_id"),
    field<&IndependentReviewRequest::requested_by>("requested_by"),
    field<&IndependentReviewRequest::requested_at_ms>("requested_at_ms"),
    field<&IndependentReviewRequest::receiver_coordinator_id>("receiver_coordinator_id"),
    field<&IndependentReviewRequest::creation_command>("creation_command"),
    field<&IndependentReviewRequest::rule_ref>("rule_ref"),
    field<&IndependentReviewRequest::rule_exception>("rule_exception"),
    field<&IndependentReviewRequest::creation_result>("creation_result"),
};
constexpr Record request{"IndependentReviewRequest", request_fields, Unknown::skip};

constexpr Field setting_fields[] = {
    field<&IndependentReviewSetting::version>("version"),
    field<&IndependentReviewSetting::enabled>("enabled"),
    field<&IndependentReviewSetting::reviewer_instance_id>("reviewer_instance_id"),
    field<&IndependentReviewSetting::changed_by>("changed_by"),
    field<&IndependentReviewSetting::changed_at_ms>("changed_at_ms"),
    field<&IndependentReviewSetting::change_note>("change_note"),
};
constexpr Record setting{"IndependentReviewSetting", setting_fields, Unknown::skip};

constexpr Field setting_command_fields[] = {
    field<&rc::Setting::canonical>("canonical"),
    field<&rc::Setting::setting>("setting"),
};
constexpr Record setting_command{"Setting", setting_command_fields, Unknown::skip, "ReviewCommand"};
constexpr Field request_command_fields[] = {
    field<&rc::Request::canonical>("canonical"),
    field<&rc::Request::review_id>("review_id"),
};
constexpr Record request_command{"Request", request_command_fields, Unknown::skip, "ReviewCommand"};
constexpr Alt command_alts[] = {
    record<ReviewCommand, rc::Setting>("setting", setting_command),
    record<ReviewCommand, rc::Request>("request", request_command),
};
constexpr Variant command{"ReviewCommand", internal("kind"), command_alts};

constexpr Field finding_fields[] = {
    field<&IndependentReviewFinding::severity>("severity"),
    field<&IndependentReviewFinding::issue>("issue"),
    field<&IndependentReviewFinding::evidence>("evidence"),
    field<&IndependentReviewFinding::suggestion>("suggestion"),
};
constexpr Record finding{"IndependentReviewFinding", finding_fields, Unknown::refuse};

constexpr Field report_fields[] = {
    field<&IndependentReviewReport::command_id>("command_id"),
    field<&IndependentReviewReport::review_id>("review_id"),
    field<&IndependentReviewReport::reviewer_instance_id>("reviewer_instance_id"),
    field<&IndependentReviewReport::review_run_id>("review_run_id"),
    field<&IndependentReviewReport::review_revision>("review_revision"),
    field<&IndependentReviewReport::reported_at_ms>("reported_at_ms"),
    field<&IndependentReviewReport::source_turn_id>("source_turn_id"),
    field<&IndependentReviewReport::recommendation>("recommendation"),
    field<&IndependentReviewReport::summary>("summary"),
    field<&IndependentReviewReport::findings>("findings"),
    field<&IndependentReviewReport::submission_id>("submission_id"),
    field<&IndependentReviewReport::submission_result>("submission_result"),
};
constexpr Record report{"IndependentReviewReport", report_fields, Unknown::skip};

}  // namespace

std::size_t IndependentReviewFinding::measure(const IndependentReviewFinding& value) {
  return json::to_text(value).size();
}

const json::Variant& describe(json::of<IndependentReviewActor>) { return actor; }
const json::Record& describe(json::of<IndependentReviewMaterial>) { return material; }
const json::Record& describe(json::of<IndependentReviewSource>) { return source; }
const json::Record& describe(json::of<IndependentReviewRequest>) { return request; }
const json::Record& describe(json::of<IndependentReviewSetting>) { return setting; }
const json::Variant& describe(json::of<ReviewCommand>) { return command; }
const json::Record& describe(json::of<IndependentReviewFinding>) { return finding; }
const json::Record& describe(json::of<IndependentReviewReport>) { return report; }

}  // namespace korvelin::collab::independent_review
