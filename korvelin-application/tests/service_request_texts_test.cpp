// The request texts that the command journals keep, byte for byte. A
// repeated command is recognised only by an equal text, so any change of a
// byte here would turn every repeat of a stored command into a conflict.
#include "korvelin-application/service/authorization_variants.hpp"
#include "korvelin-application/service/execution_policy_commands.hpp"
#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

namespace sc = session_command;

class RequestTexts : public ServiceTest {
 protected:
  std::string journalled(std::string_view table, std::string_view id) {
    auto text =
        c().query_one<std::string>("SELECT request FROM " + std::string(table) + " WHERE id=?1", id);
    EXPECT_TRUE(text.has_value()) << table << " " << id;
    return text ? *text : "";
  }
};

TEST_F(RequestTexts, EachJournalKeepsItsRequestArray) {
  dispatched();
  ASSERT_TRUE(ok(change_dispatch_rule(service(), kUser, "r-1", "rule-1", 0,
                                      DispatchRuleDefinition{"the \"default\" rule", "w1", {"w2"}, false})));
  ASSERT_TRUE(ok(set_task_execution_policy(service(), kUser, "p-1", "t1", 3, 0,
                                           TaskExecutionPolicyInput{DispatchRuleRef{"rule-1", "1"}, 2, 20,
                                                                    std::nullopt})));
  ASSERT_TRUE(ok(run("f-exit", std::nullopt, fact(fk::Exited{domain::ExitOutcome::Failed}), kRuntime)));
  ASSERT_TRUE(ok(record_run_side_effect_check(
      service(), kCoordinator, "x-1", "t1", 5,
      RunSideEffectCheckInput{"check-1", "r1", RunTerminalState::failed, SideEffectConclusion::needs_reconciliation,
                              {"unsure"}})));

  const Principal user = principal(role::User{}, "local-user");
  const Principal dispatcher = principal(role::Dispatcher{}, "lab-dispatcher");
  struct Row {
    const char* what;
    std::string text;
    std::string_view expected;
  };
  const Row rows[] = {
      {"dispatch rule", journalled("execution_policy_commands", "r-1"),
       R"(["change_dispatch_rule","rule-1",0,{"name":"the \"default\" rule","primary_instance_id":"w1",)"
       R"("fallback_instance_ids":["w2"],"allow_pre_start_fallback":false},)"
       R"({"project":"project-1","subject":"local-user","role":"User"}])"},
      {"execution policy", journalled("execution_policy_commands", "p-1"),
       R"(["set_task_execution_policy","t1",3,0,{"rule_ref":{"rule_id":"rule-1","version":"1"},)"
       R"("authorized_retry_limit":2,"per_run_max_turns":20},)"
       R"({"project":"project-1","subject":"local-user","role":"User"}])"},
      {"side-effect check", journalled("execution_policy_commands", "x-1"),
       R"(["record_run_side_effect_check","t1",5,{"check_id":"check-1","run_id":"r1",)"
       R"("observed_terminal_state":"failed","conclusion":"needs_reconciliation","evidence":["unsure"]},)"
       R"({"project":"project-1","subject":"lab-channel","role":{"Coordinator":{"instance":"coord-1"}}}])"},
      {"run budget grant", RunBudgetGrantRequest{"g1", "t1", "r1", 4, 5, 8, "more \"turns\"\n"}.to_text(user),
       R"(["t1","r1",4,5,8,"more \"turns\"\n",{"project":"project-1","subject":"local-user","role":"User"}])"},
      {"session start",
       sqlite::session_request_text({"s-begin", "s1", 1, SessionCommand{sc::BeginCreation{}}}, dispatcher).value(),
       R"(["s1",1,"BeginCreation",{"project":"project-1","subject":"lab-dispatcher","role":"Dispatcher"}])"},
      {"session change without version",
       sqlite::session_request_text({"s-close", "s1", std::nullopt, SessionCommand{sc::CloseAttempt{"a1", "gone"}}},
                                    dispatcher)
           .value(),
       R"(["s1",null,{"CloseAttempt":{"attempt":"a1","evidence":"gone"}},)"
       R"({"project":"project-1","subject":"lab-dispatcher","role":"Dispatcher"}])"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text, row.expected) << row.what;
}

}  // namespace
}  // namespace korvelin::application::testing
