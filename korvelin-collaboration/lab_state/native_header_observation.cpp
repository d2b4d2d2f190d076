#include "korvelin-collaboration/lab_state/native_header_observation.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field layer_fields[] = {
    field<&NativeHeaderProjectLayer::distance_from_cwd>("distance_from_cwd"),
    field<&NativeHeaderProjectLayer::read>("read"),
    field<&NativeHeaderProjectLayer::gaps>("gaps"),
};
constexpr Record project_layer{"NativeHeaderProjectLayer", layer_fields, Unknown::skip};

constexpr Field observation_fields[] = {
    field<&NativeHeaderObservation::initial_gaps>("initial_gaps"),
    field<&NativeHeaderObservation::gaps>("gaps"),
    field<&NativeHeaderObservation::project_layers>("project_layers", defaulted, omit_if_empty),
};
constexpr Record observation{"NativeHeaderObservation", observation_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<NativeHeaderProjectLayer>) { return project_layer; }
const json::Record& describe(json::of<NativeHeaderObservation>) { return observation; }

}  // namespace korvelin::collab::lab_state
