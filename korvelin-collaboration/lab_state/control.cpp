#include "korvelin-collaboration/lab_state/control.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;

constexpr std::array<std::string_view, 2> control_mode_words{"automatic", "fine"};
constexpr json::Words control_mode{"ControlMode", control_mode_words};
constexpr std::array<std::string_view, 2> wakeup_mode_words{"auto", "confirm"};
constexpr json::Words wakeup_mode{"CoordinatorWakeupMode", wakeup_mode_words};
constexpr std::array<std::string_view, 2> control_state_words{"active", "paused"};
constexpr json::Words control_state{"ControlState", control_state_words};

constexpr json::Field binding_fields[] = {
    field<&ControlBinding::session_id>("session_id"),
    field<&ControlBinding::attempt_id>("attempt_id"),
    field<&ControlBinding::turn_id>("turn_id"),
};
constexpr json::Record binding{"ControlBinding", binding_fields, json::Unknown::skip};

}  // namespace

const json::Words& describe(json::of<ControlMode>) { return control_mode; }
const json::Words& describe(json::of<CoordinatorWakeupMode>) { return wakeup_mode; }
const json::Words& describe(json::of<ControlState>) { return control_state; }
const json::Record& describe(json::of<ControlBinding>) { return binding; }

}  // namespace korvelin::collab::lab_state
