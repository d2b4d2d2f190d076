// Project conventions adopted by a conversation.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/project_knowledge/convention_adoption.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using application::MaterialAuthor;
using application::MaterialOrigin;
using application::MaterialRef;
using application::SharedMaterialSource;
using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ project conventions

project_knowledge::ProjectConventionAdoption adoption_by_user() {
  return project_knowledge::ProjectConventionAdoption{
      MaterialRef{"m-1", "3"}, "Style", MaterialAuthor{"user", std::nullopt}, "1700", std::nullopt, std::nullopt, ""};
}
const std::string adoption_by_user_text =
    R"({"material":{"material_id":"m-1","version":"3"},"title":"Style","adopted_by":{"role":"user",)"
    R"("instance_id":null},"adopted_at_ms":"1700","source_turn_id":null,"shared_source":null,"change_note":""})";

TEST(ConventionAdoptionRecords, WriteAllMembersInOrderWithNulls) {
  expect_round_trip(adoption_by_user(), adoption_by_user_text);
  project_knowledge::ProjectConventionAdoption imported{
      MaterialRef{"m-2", "1"}, "Naming", MaterialAuthor{"coordinator", "c-1"}, "42", "turn-9",
      SharedMaterialSource{"publication-1", "p", "conv-0", "Origin", "m-0", "5", MaterialOrigin{"t", "r", 2}},
      "adopt naming"};
  expect_round_trip(imported,
                    R"({"material":{"material_id":"m-2","version":"1"},"title":"Naming","adopted_by":{"role":)"
                    R"("coordinator","instance_id":"c-1"},"adopted_at_ms":"42","source_turn_id":"turn-9",)"
                    R"("shared_source":{"publication_id":"publication-1","project_id":"p","conversation_id":)"
                    R"("conv-0","conversation_name":"Origin","material_id":"m-0","version":"5","origin":)"
                    R"({"task_id":"t","run_id":"r","revision":2}},"change_note":"adopt naming"})");

  expect_round_trip(project_knowledge::ConventionReceipt{R"(["adopt",{}])", adoption_by_user()},
                    R"({"request":"[\"adopt\",{}]","adoption":)" + adoption_by_user_text + "}");
  // A clear leaves no adoption behind: the receipt says so with null.
  expect_round_trip(project_knowledge::ConventionReceipt{R"(["clear"])", std::nullopt},
                    R"({"request":"[\"clear\"]","adoption":null})");
}

TEST(ConventionAdoptionRecords, ReadLenientFormsAndRefuseBrokenOnes) {
  expect_reads<project_knowledge::ProjectConventionAdoption>({
      {R"({"change_note":"","adopted_at_ms":"1700","adopted_by":{"role":"user"},"title":"Style",)"
       R"("material":{"material_id":"m-1","version":"3"},"note":1})",
       adoption_by_user()},
      {R"([{"material_id":"m-1","version":"3"},"Style",{"role":"user","instance_id":null},"1700",null,null,""])",
       adoption_by_user()},
  });
  expect_reads<project_knowledge::ConventionReceipt>({
      {R"({"request":"r"})", project_knowledge::ConventionReceipt{"r", std::nullopt}},
      {R"({"adoption":null,"request":"r","extra":[]})", project_knowledge::ConventionReceipt{"r", std::nullopt}},
      {R"(["r",null])", project_knowledge::ConventionReceipt{"r", std::nullopt}},
  });
  expect_refusals<project_knowledge::ProjectConventionAdoption>({
      {R"({"material":{"material_id":"m-1","version":"3"},"title":"Style","adopted_by":{"role":"user"},)"
       R"("adopted_at_ms":"1700"})",
       "missing field `change_note`"},
      {R"({"material":{"material_id":"m-1","version":"3"},"title":"Style","adopted_by":{"role":"user"},)"
       R"("adopted_at_ms":1700,"change_note":""})",
       "invalid type: integer `1700`, expected a string"},
      {R"({"material":{"material_id":"m-1","version":"3","x":1},"title":"Style","adopted_by":{"role":"user"},)"
       R"("adopted_at_ms":"1700","change_note":""})",
       "unknown field `x`, expected `material_id` or `version`"},
  });
  expect_refusals<project_knowledge::ConventionReceipt>({
      {R"({"adoption":null})", "missing field `request`"},
      {R"({"request":"r","adoption":{"title":"Style"}})", "missing field `material`"},
  });
  // A parsed value has already kept only the later of two equal keys.
  expect_refusals<project_knowledge::ConventionReceipt>(
      {{R"({"request":"r","request":"r"})", "duplicate field `request`"}}, text_only);
}

}  // namespace
}  // namespace korvelin::collab
