#include "korvelin-collaboration/lab_state/agent_instance.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;

constexpr std::array<std::string_view, 2> native_runtime_words{"codex", "claude"};
constexpr json::Words native_runtime{"NativeRuntime", native_runtime_words};

// The positional form needs `instance_id` through `model`; the members from
// `role_description` on may be left off the end.
constexpr Field instance_fields[] = {
    field<&AgentInstance::instance_id>("instance_id"),
    field<&AgentInstance::version>("version"),
    field<&AgentInstance::label>("label"),
    field<&AgentInstance::runtime>("runtime"),
    field<&AgentInstance::model>("model"),
    field<&AgentInstance::role_description>("role_description", defaulted, omit_if_none),
    field<&AgentInstance::reasoning_effort>("reasoning_effort", defaulted, omit_if_none),
    field<&AgentInstance::service_tier>("service_tier", defaulted, omit_if_none),
    field<&AgentInstance::fast_mode>("fast_mode", defaulted, omit_if_none),
    field<&AgentInstance::ultracode>("ultracode", defaulted, omit_if_none),
    field<&AgentInstance::reasoning_native_reset>("reasoning_native_reset", defaulted, omit_if_false),
    field<&AgentInstance::profile>("profile", defaulted),
};
constexpr json::Record instance{"AgentInstance", instance_fields, json::Unknown::skip};

}  // namespace

bool operator==(const AgentInstance& a, const AgentInstance& b) {
  return a.instance_id == b.instance_id && a.version == b.version && a.label == b.label && a.runtime == b.runtime &&
         a.model == b.model && a.role_description == b.role_description && a.reasoning_effort == b.reasoning_effort &&
         a.service_tier == b.service_tier && a.fast_mode == b.fast_mode && a.ultracode == b.ultracode &&
         a.reasoning_native_reset == b.reasoning_native_reset && json::strict_equal(a.profile, b.profile);
}

const json::Words& describe(json::of<NativeRuntime>) { return native_runtime; }
const json::Record& describe(json::of<AgentInstance>) { return instance; }

}  // namespace korvelin::collab::lab_state
