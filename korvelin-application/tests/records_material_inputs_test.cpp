#include "korvelin-application/material_inputs.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

namespace {
namespace app = korvelin::application;
namespace jt = korvelin::json::testing;
using app::MaterialInput;
using app::MaterialInputGroup;
using app::RunMaterials;

const MaterialInput kInput{"m1", "2", "Goal", "markdown", std::nullopt, std::nullopt};
constexpr std::string_view kInputText =
    R"({"material_id":"m1","version":"2","title":"Goal","kind":"markdown","delivered_turn_id":null,"adopted_turn_id":null})";

TEST(MaterialInputForms, NewRecordsAsWrittenAtDispatch) {
  jt::expect_round_trip(kInput, kInputText);
  jt::expect_round_trip(MaterialInputGroup{3, "1", {kInput}, std::nullopt, false},
                        R"({"revision":3,"selection_version":"1","inputs":[)" + std::string(kInputText) +
                            R"(],"delivered_turn_id":null,"revision_adopted":false})");
  jt::expect_round_trip(RunMaterials{"r1", 1, {kInput}, {}},
                        R"({"run_id":"r1","revision":1,"inputs":[)" + std::string(kInputText) + R"(],"outputs":[]})");
  jt::expect_reads<MaterialInput>({{R"({"material_id":"m1","version":"2","title":"Goal","kind":"markdown","x":{}})", kInput}});
  jt::expect_refusals<MaterialInputGroup>({
      {R"({"revision":3,"selection_version":null,"inputs":[]})", "missing field `revision_adopted`"},
      {R"([3,null,[]])", "invalid length 3, expected struct MaterialInputGroup with 5 elements"},
  });
  jt::expect_refusals<RunMaterials>({{R"({"run_id":"r1","revision":-1,"inputs":[],"outputs":[]})",
                                      "invalid value: integer `-1`, expected u32"}});
}

TEST(MaterialPages, WriteEveryMemberInOrder) {
  const app::TaskMaterialInputsPage page{"t1", "4", 2, "0", {}, false, "a run is working on revision 2",
                                         {{"r1", 2, 2, 1, 0}}, 1, std::nullopt};
  EXPECT_EQ(korvelin::json::to_text(page),
            R"({"task_id":"t1","task_version":"4","revision":2,"version":"0","inputs":[],"editable":false,)"
            R"("edit_blocker":"a run is working on revision 2","runs":[{"run_id":"r1","revision":2,"adopted_revision":2,)"
            R"("input_groups_total":1,"outputs_total":0}],"runs_total":1,"runs_next_after":null})");
  const app::RunMaterialsPage run_page{"t1", "r1", 1, 4, {}, 0, 3u, {}, 0, std::nullopt};
  EXPECT_EQ(korvelin::json::to_text(run_page),
            R"({"task_id":"t1","run_id":"r1","revision":1,"adopted_revision":4,"input_groups":[],"input_groups_total":0,)"
            R"("input_groups_next_before":3,"outputs":[],"outputs_total":0,"outputs_next_after":null})");
}

}  // namespace
