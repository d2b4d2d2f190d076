#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/native_header_observation.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;

using Gap = lab_state::NativeHeaderGap;

TEST(NativeHeaderObservationForm, LeavesOutEmptyLayers) {
  expect_round_trip(lab_state::NativeHeaderObservation{}, R"({"initial_gaps":[],"gaps":[]})");
  const lab_state::NativeHeaderObservation layered{
      {Gap::selection_unknown, Gap::project_layer_unconfirmed},
      {Gap::unread},
      {{0, lab_state::NativeHeaderLayerRead::read, {}},
       {4294967295u, lab_state::NativeHeaderLayerRead::not_observed, {Gap::limit_exceeded}}}};
  expect_round_trip(layered,
                    R"({"initial_gaps":["selection_unknown","project_layer_unconfirmed"],"gaps":["unread"],)"
                    R"("project_layers":[{"distance_from_cwd":0,"read":"read","gaps":[]},)"
                    R"({"distance_from_cwd":4294967295,"read":"not_observed","gaps":["limit_exceeded"]}]})");
  // The value form lists its keys by name.
  EXPECT_EQ(json::dump(json::to_value(layered)).substr(0, 34), R"({"gaps":["unread"],"initial_gaps":)");
}

TEST(NativeHeaderObservationForm, ReadsAndRefuses) {
  expect_reads<lab_state::NativeHeaderObservation>({
      {R"({"gaps":[],"initial_gaps":[],"project_layers":[],"later":{"x":1}})", lab_state::NativeHeaderObservation{}},
      {R"([[],[]])", lab_state::NativeHeaderObservation{}},
      {R"([[{"dynamic_value":null}],[]])", lab_state::NativeHeaderObservation{{Gap::dynamic_value}, {}, {}}},
  });
  expect_refusals<lab_state::NativeHeaderObservation>({
      {R"({"initial_gaps":[]})", "missing field `gaps`"},
      {R"({})", "missing field `initial_gaps`"},
      {R"([[]])", "invalid length 1, expected struct NativeHeaderObservation with 3 elements"},
      {R"({"initial_gaps":["Unread"],"gaps":[]})",
       "unknown variant `Unread`, expected one of `unread`, `unsupported_format`, `selection_unknown`, "
       "`dynamic_value`, `invalid_header_value`, `limit_exceeded`, `project_layer_unconfirmed`"},
      {R"({"initial_gaps":[],"gaps":[],"project_layers":[{"distance_from_cwd":0,"read":"skipped","gaps":[]}]})",
       "unknown variant `skipped`, expected one of `absent`, `read`, `unread`, `not_observed`"},
      {R"({"initial_gaps":[],"gaps":[],"project_layers":[[1,"read"]]})",
       "invalid length 2, expected struct NativeHeaderProjectLayer with 3 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab
