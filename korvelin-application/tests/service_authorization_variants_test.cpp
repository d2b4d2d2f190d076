// Authorization variants, run budget grants and turn admissions through the
// application service.
#include "korvelin-application/service/authorization_variants.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

TEST_F(ServiceTest, AnAuthorizationOfARunRevisionChecksItsMaterialInputs) {
  dispatched();
  ASSERT_TRUE(ok(run("c-revise", 3, cmd::Revise{1, requirements(), "sharper"})));
  const TaskCommandRequest adopt{"c-auth-2", "t1", 4, cmd::Authorize{"a2", 2, "w1", domain::execution_target::ExistingRun{"r1"}}};
  const TaskCommandRequest fresh{"c-auth-3", "t1", 4, cmd::Authorize{"a3", 2, "w1", domain::execution_target::NewRun{}}};
  EXPECT_EQ(error_of(authorize_with_material_inputs(service(), kCoordinator, fresh, std::nullopt,
                                                    ExpectedMaterialInputs{"0", {}, 2}, std::nullopt)),
            "InvalidInput");  // needs a target
  EXPECT_EQ(error_of(authorize_with_material_inputs(service(), kCoordinator, adopt, std::nullopt,
                                                    ExpectedMaterialInputs{"0", {}, 1}, std::nullopt)),
            "InvalidInput");  // another revision
  EXPECT_EQ(error_of(authorize_with_material_inputs(service(), kCoordinator, adopt, std::nullopt,
                                                    ExpectedMaterialInputs{"01", {}, 2}, std::nullopt)),
            "InvalidInput");
  EXPECT_EQ(error_of(authorize_with_material_inputs(service(), kCoordinator, adopt, std::nullopt,
                                                    ExpectedMaterialInputs{"1", {}, 2}, std::nullopt)),
            "VersionConflict");
  const auto adopted = authorize_with_material_inputs(service(), kCoordinator, adopt, std::nullopt,
                                                      ExpectedMaterialInputs{"0", {}, 2}, std::nullopt);
  ASSERT_TRUE(ok(adopted));
  EXPECT_EQ(adopted->outbox_ids.size(), 1u);  // AdoptRevision
}

TEST_F(ServiceTest, VariantsRefuseTheWrongCommand) {
  const TaskCommandRequest authorize{"c1", "t1", 1, cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}}};
  EXPECT_EQ(error_of(create_with_dispatch_rule(service(), kCoordinator, authorize, DispatchRuleRef{"rule-1", "1"})),
            "InvalidInput");
  EXPECT_EQ(error_of(create_with_dispatch_rule(service(), kCoordinator,
                                               {"c1", "t1", 0, cmd::Create{"coord-1", requirements()}},
                                               DispatchRuleRef{"rule-1", "0"})),
            "InvalidInput");
  // A rule version that does not exist.
  EXPECT_EQ(error_of(create_with_dispatch_rule(service(), kCoordinator,
                                               {"c1", "t1", 0, cmd::Create{"coord-1", requirements()}},
                                               DispatchRuleRef{"rule-1", "1"})),
            "NotFound");
  EXPECT_EQ(error_of(revoke_authorization(service(), kUser, "c-revoke", "t1", 1, "a1", " ")), "InvalidInput");
  EXPECT_EQ(count("commands"), 0);
}

class BudgetGrantTest : public ServiceTest {
 protected:
  Result<CommandResult> grant(std::string id, std::uint32_t previous, std::uint32_t next,
                              std::string_view key = kUser, std::string reason = "more turns") {
    return grant_run_budget(service(), key, {std::move(id), "t1", "r1", 3, previous, next, std::move(reason)});
  }
};

TEST_F(BudgetGrantTest, RefusedGrantsWriteNothing) {
  dispatched();
  const std::string before = contents();
  EXPECT_EQ(error_of(grant("g1", 5, 10, kUser, " ")), "InvalidPlan");
  EXPECT_EQ(error_of(grant("g 1", 5, 10)), "InvalidPlan");
  EXPECT_EQ(error_of(grant("g1", 5, 10, kCoordinator)), "Forbidden");
  EXPECT_EQ(error_of(grant("g1", 5, 10001)), "InvalidInput");
  EXPECT_EQ(error_of(grant("g1", 5, 5)), "InvalidInput");
  // The run has no turn limit to raise from 5.
  EXPECT_EQ(error_of(grant("g1", 5, 10)), "VersionConflict");
  EXPECT_EQ(error_of(grant_run_budget(service(), kUser, {"g1", "t1", "r9", 3, 5, 10, "x"})), "NotFound");
  EXPECT_EQ(error_of(grant_run_budget(service(), kUser, {"g1", "t1", "r1", 2, 5, 10, "x"})), "VersionConflict");
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(count("run_budget_grants"), 0);
  EXPECT_EQ(count("customization_commands"), 0);
}

TEST_F(ServiceTest, TurnAdmissionsAreRecordedConfirmedAndDiscarded) {
  dispatched();
  EXPECT_EQ(error_of(record_turn_admission(service(), "t1", "r1", "turn 1", "conv-1")), "InvalidPlan");
  ASSERT_TRUE(ok(record_turn_admission(service(), "t1", "r1", "turn-1", "conv-1")));
  EXPECT_TRUE(ok(record_turn_admission(service(), "t1", "r1", "turn-1", "conv-1")));
  EXPECT_EQ(error_of(record_turn_admission(service(), "t1", "r1", "turn-1", "conv-2")), "IdempotencyConflict");
  EXPECT_EQ(count("run_turn_admissions"), 1);

  EXPECT_EQ(error_of(confirm_turn_admission(service(), {"t1", "r1", "turn-1", "conv-2"}, false)), "IdempotencyConflict");
  ASSERT_TRUE(ok(confirm_turn_admission(service(), {"t1", "r1", "turn-1", "conv-1"}, false)));
  auto pending = c().query_one<std::int64_t>("SELECT pending_conversation FROM run_turn_admissions WHERE turn_id='turn-1'");
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(*pending, 0);

  ASSERT_TRUE(ok(record_turn_admission(service(), "t1", "r1", "turn-2", "conv-1")));
  ASSERT_TRUE(ok(confirm_turn_admission(service(), {"t1", "r1", "turn-2", "conv-1"}, true)));
  EXPECT_EQ(count("run_turn_admissions"), 1);
  // A turn never admitted: nothing to settle.
  EXPECT_TRUE(ok(confirm_turn_admission(service(), {"t1", "r1", "turn-9", "conv-1"}, true)));
  EXPECT_EQ(error_of(confirm_turn_admission(service(), {"t1", "r 1", "turn-9", "conv-1"}, true)), "InvalidPlan");
}

}  // namespace
}  // namespace korvelin::application::testing
