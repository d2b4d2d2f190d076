#include "korvelin-web/service/runtime_view_records.hpp"

#include <nlohmann/json.hpp>

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::web::service {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;

constexpr Field run_fields[] = {field<&view_scope::Run::task_id>("task_id"),
                                field<&view_scope::Run::run_id>("run_id")};
constexpr Record run_form{"Run", run_fields, Unknown::refuse, "ObservationScope"};
constexpr Alt scope_alts[] = {
    unit<ViewScope, view_scope::Coordinator>("coordinator"),
    record<ViewScope, view_scope::Run>("run", run_form),
};
constexpr Variant scope_table{"ObservationScope", internal("kind"), scope_alts};

constexpr Field attempt_fields[] = {
    field<&NativeAttemptView::attempt_id>("attempt_id"),
    field<&NativeAttemptView::session_id>("session_id"),
    field<&NativeAttemptView::instance_id>("instance_id"),
    field<&NativeAttemptView::observation_current>("observation_current"),
    field<&NativeAttemptView::evidence>("evidence"),
};
constexpr Record attempt_form{"NativeAttemptView", attempt_fields, Unknown::skip};

constexpr Field quota_fields[] = {
    field<&NativeQuotaView::project_id>("project_id"),
    field<&NativeQuotaView::conversation_id>("conversation_id"),
    field<&NativeQuotaView::scope>("scope"),
    field<&NativeQuotaView::coverage>("coverage"),
    field<&NativeQuotaView::attempts>("attempts"),
};
constexpr Record quota_form{"NativeQuotaView", quota_fields, Unknown::skip};

constexpr Field background_fields[] = {
    field<&NativeBackgroundView::project_id>("project_id"),
    field<&NativeBackgroundView::conversation_id>("conversation_id"),
    field<&NativeBackgroundView::scope>("scope"),
    field<&NativeBackgroundView::source>("source"),
    field<&NativeBackgroundView::coverage>("coverage"),
    field<&NativeBackgroundView::attempts>("attempts"),
};
constexpr Record background_form{"NativeBackgroundView", background_fields, Unknown::skip};

constexpr std::string_view observation_words[] = {
    "observing",  "starting", "stopping", "needs_reconciliation", "not_selected",         "not_started",
    "not_observed", "not_running", "ended", "withdrawn",          "identity_unavailable", "unavailable",
};
constexpr json::Words observation_table{"ProcessObservationState", observation_words};

constexpr std::string_view reading_words[] = {"observed",     "partial",      "ended",
                                              "not_observed", "identity_unavailable", "unavailable"};
constexpr json::Words reading_table{"ProcessReadingState", reading_words};

constexpr Field sample_fields[] = {
    field<&ProcessResourceSample::pid>("pid"),
    field<&ProcessResourceSample::parent_pid>("parent_pid"),
    field<&ProcessResourceSample::root>("root"),
    field<&ProcessResourceSample::cpu_percent>("cpu_percent"),
    field<&ProcessResourceSample::cpu_interval_ms>("cpu_interval_ms"),
    field<&ProcessResourceSample::memory_bytes>("memory_bytes"),
};
constexpr Record sample_form{"ProcessResourceSample", sample_fields, Unknown::skip};

constexpr Field reading_fields[] = {
    field<&ProcessResourceReading::source>("source"),
    field<&ProcessResourceReading::state>("state"),
    field<&ProcessResourceReading::observed_at_ms>("observed_at_ms"),
    field<&ProcessResourceReading::cpu_percent>("cpu_percent"),
    field<&ProcessResourceReading::memory_bytes>("memory_bytes"),
    field<&ProcessResourceReading::sample_interval_ms>("sample_interval_ms"),
    field<&ProcessResourceReading::process_count>("process_count"),
    field<&ProcessResourceReading::uncertain_process_count>("uncertain_process_count"),
    field<&ProcessResourceReading::list_truncated>("list_truncated"),
    field<&ProcessResourceReading::processes>("processes"),
};
constexpr Record reading_form{"ProcessResourceReading", reading_fields, Unknown::skip};

constexpr Field ownership_fields[] = {
    field<&ProcessOwnership::project_id>("project_id"),
    field<&ProcessOwnership::conversation_id>("conversation_id"),
    field<&ProcessOwnership::scope>("scope"),
    field<&ProcessOwnership::state>("state"),
    field<&ProcessOwnership::instance_id>("instance_id"),
    field<&ProcessOwnership::session_id>("session_id"),
    field<&ProcessOwnership::attempt_id>("attempt_id"),
};
constexpr Record ownership_form{"ProcessOwnership", ownership_fields, Unknown::skip};

constexpr Field view_fields[] = {
    field<&ProcessResourcesView::owner>({}, flatten),
    field<&ProcessResourcesView::observation_current>("observation_current"),
    field<&ProcessResourcesView::reading>("reading"),
};
constexpr Record view_form{"ProcessResourcesView", view_fields, Unknown::skip};

}  // namespace

bool NativeAttemptView::operator==(const NativeAttemptView& other) const {
  const bool same_evidence = evidence.has_value() == other.evidence.has_value() &&
                             (!evidence || json::strict_equal(*evidence, *other.evidence));
  return attempt_id == other.attempt_id && session_id == other.session_id && instance_id == other.instance_id &&
         observation_current == other.observation_current && same_evidence;
}

const json::Variant& describe(json::of<ViewScope>) { return scope_table; }
const json::Record& describe(json::of<NativeAttemptView>) { return attempt_form; }
const json::Record& describe(json::of<NativeQuotaView>) { return quota_form; }
const json::Record& describe(json::of<NativeBackgroundView>) { return background_form; }
const json::Words& describe(json::of<ProcessObservationState>) { return observation_table; }
const json::Words& describe(json::of<ProcessReadingState>) { return reading_table; }
const json::Record& describe(json::of<ProcessResourceSample>) { return sample_form; }
const json::Record& describe(json::of<ProcessResourceReading>) { return reading_form; }
const json::Record& describe(json::of<ProcessOwnership>) { return ownership_form; }
const json::Record& describe(json::of<ProcessResourcesView>) { return view_form; }

}  // namespace korvelin::web::service
