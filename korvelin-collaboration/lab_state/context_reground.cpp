#include "korvelin-collaboration/lab_state/context_reground.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr std::array<std::string_view, 3> reason_words{"compacted", "resumed", "new_coordinator_session"};
constexpr json::Words reason{"ContextRegroundReason", reason_words};

constexpr Field pending_fields[] = {
    field<&ContextRegroundPending::id>("id"),
    field<&ContextRegroundPending::attempt_id>("attempt_id"),
    field<&ContextRegroundPending::reason>("reason"),
    field<&ContextRegroundPending::observed_at_ms>("observed_at_ms"),
    field<&ContextRegroundPending::carried_by>("carried_by", defaulted),
};
constexpr Record pending{"ContextRegroundPending", pending_fields, Unknown::skip};

constexpr Field delivery_fields[] = {
    field<&ContextRegroundDelivery::session_id>("session_id"),
    field<&ContextRegroundDelivery::marker_id>("marker_id"),
    field<&ContextRegroundDelivery::reason>("reason"),
    field<&ContextRegroundDelivery::state_version>("state_version"),
    field<&ContextRegroundDelivery::delivered>("delivered", defaulted),
};
constexpr Record delivery{"ContextRegroundDelivery", delivery_fields, Unknown::skip};

}  // namespace

const json::Words& describe(json::of<ContextRegroundReason>) { return reason; }
const json::Record& describe(json::of<ContextRegroundPending>) { return pending; }
const json::Record& describe(json::of<ContextRegroundDelivery>) { return delivery; }

}  // namespace korvelin::collab::lab_state
