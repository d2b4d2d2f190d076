#include "korvelin-collaboration/lab_state/launch_observation.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

// In the array form the requested effort may be missing (read as none) while
// the requested provider behind it is still required, as stored texts have it.
constexpr Field launch_fields[] = {
    field<&LaunchObservation::source_kind>("source_kind"),
    field<&LaunchObservation::attribution>("attribution"),
    field<&LaunchObservation::channel_id>("channel_id"),
    field<&LaunchObservation::channel_version>("channel_version"),
    field<&LaunchObservation::channel_label>("channel_label"),
    field<&LaunchObservation::provider_label>("provider_label"),
    field<&LaunchObservation::protocol>("protocol"),
    field<&LaunchObservation::base_host>("base_host"),
    field<&LaunchObservation::channel_model>("channel_model"),
    field<&LaunchObservation::requested_model>("requested_model"),
    field<&LaunchObservation::requested_effort>("requested_effort", defaulted),
    field<&LaunchObservation::requested_provider>("requested_provider"),
    field<&LaunchObservation::registered_resume_provider>("registered_resume_provider", defaulted, omit_if_none),
    field<&LaunchObservation::extra_headers_configured>("extra_headers_configured", defaulted, omit_if_none),
};
constexpr Record launch_observation{"LaunchObservation", launch_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<LaunchObservation>) { return launch_observation; }

}  // namespace korvelin::collab::lab_state
