#include "korvelin-collaboration/lab_state/restart_records.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field target_fields[] = {
    field<&RestartTarget::session_id>("session_id"),
    field<&RestartTarget::attempt_id>("attempt_id"),
    field<&RestartTarget::role>("role"),
};
constexpr Record target{"RestartTarget", target_fields, Unknown::skip};

constexpr Field marker_fields[] = {
    field<&RestartMarker::instance_id>("instance_id"),
    field<&RestartMarker::revision>("revision"),
    field<&RestartMarker::categories>("categories"),
    field<&RestartMarker::instance_change>("instance_change"),
    field<&RestartMarker::native_config>("native_config"),
    field<&RestartMarker::applied_version>("applied_version"),
    field<&RestartMarker::targets>("targets"),
};
constexpr Record marker{"RestartMarker", marker_fields, Unknown::skip};

constexpr std::array<std::string_view, 3> when_words{"now", "after_turn", "later"};
constexpr json::Words when{"RestartWhen", when_words};
constexpr std::array<std::string_view, 7> state_words{"scheduled", "restarting", "resumed",
                                                      "deferred",  "blocked",    "failed",
                                                      "reconciliation_required"};
constexpr json::Words state{"RestartState", state_words};

// Only `fresh_process` has a default; the optional texts around it must be
// in the positional form (null allowed).
constexpr Field request_fields[] = {
    field<&RestartRequest::command_id>("command_id"),
    field<&RestartRequest::instance_id>("instance_id"),
    field<&RestartRequest::when>("when"),
    field<&RestartRequest::target_revision>("target_revision"),
    field<&RestartRequest::instance_version>("instance_version"),
    field<&RestartRequest::state>("state"),
    field<&RestartRequest::reason>("reason"),
    field<&RestartRequest::session_id>("session_id"),
    field<&RestartRequest::old_attempt_id>("old_attempt_id"),
    field<&RestartRequest::new_attempt_id>("new_attempt_id"),
    field<&RestartRequest::fresh_process>("fresh_process", defaulted),
    field<&RestartRequest::native_session_id>("native_session_id"),
};
constexpr Record request{"RestartRequest", request_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<RestartTarget>) { return target; }
const json::Record& describe(json::of<RestartMarker>) { return marker; }
const json::Words& describe(json::of<RestartWhen>) { return when; }
const json::Words& describe(json::of<RestartState>) { return state; }
const json::Record& describe(json::of<RestartRequest>) { return request; }

}  // namespace korvelin::collab::lab_state
