// Decision, Lab tool and settings commands on real conversation databases:
// each stored request byte for byte with its change, repeats replayed,
// reused ids with other arguments refused, and the refusals of the changes
// leaving document and journal as they were.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "korvelin-collaboration/commands/decision_commands.hpp"
#include "korvelin-collaboration/commands/settings_commands.hpp"
#include "korvelin-collaboration/tests/commands_fixture.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace korvelin::collab::testing {
namespace {

namespace commands = collab::commands;
using application::Approval;
using Kind = vocab::CollaborationErrorKind;
using store::payload_flag;
using store::payload_member;
using store::payload_text;

json::Value parsed(std::string_view text) { return *json::parse_value(text); }

Approval approval(std::string id, std::string kind, std::string_view payload,
                  std::optional<bool> decision = std::nullopt) {
  return Approval{std::move(id), "task-1", "inst-w", std::move(kind), "summary", parsed(payload), decision};
}

std::string dumped(const Approval& a) { return json::dump(a.payload); }

void decision_base(lab_state::LabState& state) {
  state.coordinator = lab_state::Coordinator{"inst-c", "s0"};
  for (Approval a : {approval("ap-plan", "plan", "{}"),
                     approval("ap-mut", "task_mutation", R"({"decision_command":"tm-1"})", true),
                     approval("ap-mcp", "mcp_call", R"({"mcp_state":"pending","mcp_lifecycle":1})"),
                     approval("ap-mcp-ok", "mcp_call", R"({"mcp_state":"approved","mcp_lifecycle":1})", true),
                     approval("ap-check", "scheduled_check", R"({"check_id":"chk-1"})"),
                     approval("ap-rule", "new_task_rule", "{}"), approval("ap-exc", "rule_exception", "null"),
                     approval("ap-fine", "permission", "{}")}) {
    state.approvals.emplace(a.id, a);
  }
  lab_state::SideQuestionExchange side;
  side.id = "side-question-a";
  side.command_id = "sq-0";
  side.question = "why?";
  state.side_questions.emplace(side.id, side);
}

class DecisionCommandsTest : public CommandsTest {};

TEST_F(DecisionCommandsTest, ApprovalDecisions) {
  const support::FakeClock clock(5000);
  run_rows(
      std::vector<CommandRow>{
          {"approve a plan with compaction",
           [&](store::CollaborationStore& s) {
             return commands::decide_plan_approval(s, "pd-1", "ap-plan", true, store::ContextChoice::CompactContext,
                                                   std::nullopt, clock);
           },
           "pd-1", R"([null,["plan-approval","ap-plan",true,"compact_context"]])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(dumped(st.approvals.at("ap-plan")),
                       R"({"context_action":"compact_context","response_delivery":"not_queued"})");
             EXPECT_EQ(st.approvals.at("ap-plan").decision, true);
             EXPECT_EQ(st.pending_compactions.at("s0"), (lab_state::PendingContextCompaction{"ap-plan", "s0", 5000}));
           }},
          {"deliver a plan decision",
           [](store::CollaborationStore& s) { return commands::mark_plan_decision_delivered(s, "pd-1", "ap-plan", true); },
           "plan-approval-pd-1-delivered", R"([null,["ap-plan",true]])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(dumped(st.approvals.at("ap-plan")), R"({"resolved":true,"response_delivery":"queued"})");
           }},
          {"deny a task mutation", [](store::CollaborationStore& s) { return commands::decide_task_mutation(s, "tm-2", "ap-mut", false); },
           "tm-2", R"([null,["task-mutation-approval","ap-mut",false]])",
           [](const lab_state::LabState& st) {
             const Approval& a = st.approvals.at("ap-mut");
             EXPECT_EQ(a.decision, false);
             EXPECT_EQ(dumped(a),
                       R"({"decision_command":"tm-2","effect_state":"not_applied","human_decisions":[)"
                       R"({"allow":true,"command_id":"tm-1"},{"allow":false,"command_id":"tm-2"}],)"
                       R"("response_delivery":"not_queued"})");
           }},
          {"deny an MCP call", [](store::CollaborationStore& s) { return commands::decide_mcp_call(s, "md-1", "ap-mcp", false); }, "md-1",
           R"([null,["approve","ap-mcp",false]])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(dumped(st.approvals.at("ap-mcp")),
                       R"({"decision_command":"md-1","mcp_decision_command":"md-1","mcp_lifecycle":1,)"
                       R"("mcp_state":"denied"})");
           }},
          {"approve a scheduled check",
           [](store::CollaborationStore& s) { return commands::decide_scheduled_check(s, "sc-1", "ap-check", true); }, "sc-1",
           R"([null,["approve","ap-check",true]])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(st.approvals.at("ap-check").decision, true);
             EXPECT_EQ(payload_text(st.approvals.at("ap-check"), "decision_command"), "sc-1");
           }},
          {"deny a new task rule", [](store::CollaborationStore& s) { return commands::decide_new_task_rule(s, "nr-1", "ap-rule", false); },
           "nr-1", R"([null,["approve","ap-rule",false]])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(dumped(st.approvals.at("ap-rule")),
                       R"({"decision_command":"nr-1","response_delivery":"not_queued"})");
           }},
          {"decide a rule exception",
           [](store::CollaborationStore& s) {
             return commands::decide_rule_exception(s, "rule-decision-1", "ap-exc", true, parsed(R"({"b":1,"a":2})"));
           },
           "rule-decision-1", R"([null,["ap-exc",true,{"a":2,"b":1}]])",
           [](const lab_state::LabState& st) {
             EXPECT_FALSE(st.approvals.at("ap-exc").decision.has_value());
             EXPECT_EQ(dumped(st.approvals.at("ap-exc")),
                       R"({"resolved":true,"response_delivery":"queued","result":{"a":2,"b":1}})");
           }},
          {"resolve a scheduled check whose delivery failed",
           [](store::CollaborationStore& s) {
             return commands::resolve_scheduled_check_approval(s, "ap-check", {"chk-1", std::nullopt, false, true});
           },
           "ap-check-resolved", R"([null,{"cancelled":false,"check_id":"chk-1","delivery_failed":true,"message_id":null}])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(payload_text(st.approvals.at("ap-check"), "response_delivery"), "delivery_failed");
             EXPECT_TRUE(payload_flag(st.approvals.at("ap-check"), "resolved"));
           }},
          {"record a human configuration confirmation",
           [](store::CollaborationStore& s) {
             // Any record stands in for the configuration expectation: the
             // request carries it in its own member order, the payload as a
             // JSON value.
             return commands::record_human_confirmation(s, "dec-9", "ap-fine", lab_state::Coordinator{"inst-c", "s0"},
                                                        parsed(R"({"mode":"fine"})"));
           },
           "dec-9-human-confirmation", R"([null,["ap-fine",{"instance_id":"inst-c","session_id":"s0"}]])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(dumped(st.approvals.at("ap-fine")),
                       R"({"human_confirmations":[{"command_id":"dec-9","execution_preview":{"mode":"fine"},)"
                       R"("expected_configuration":{"instance_id":"inst-c","session_id":"s0"}}]})");
           }},
          {"record a decision's failure",
           [](store::CollaborationStore& s) { return commands::record_decision_failure(s, "dec-9", "ap-fine", Kind::InvalidTransition); },
           "dec-9-approval-error-InvalidTransition",
           std::string(R"([null,["ap-fine",")") + std::string(Kind(Kind::InvalidTransition).message()) + R"("]])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(payload_text(st.approvals.at("ap-fine"), "last_error"), Kind(Kind::InvalidTransition).message());
           }},
          {"queue a denial reason's return",
           [](store::CollaborationStore& s) { return commands::queue_denial_return(s, "denial-reason-x", "ap-fine"); },
           "denial-reason-x-queued", R"([null,"ap-fine"])",
           [](const lab_state::LabState& st) { EXPECT_TRUE(payload_flag(st.approvals.at("ap-fine"), "deny_reason_returns_queued")); }},
          {"permission answer not taken",
           [](store::CollaborationStore& s) { return commands::record_permission_response(s, "permission-response-x", "ap-fine", false); },
           "permission-response-x-not-queued", R"([null,"ap-fine"])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(payload_text(st.approvals.at("ap-fine"), "response_delivery"), "not_queued");
           }},
          {"Fine rule proof",
           [](store::CollaborationStore& s) { return commands::record_fine_rule_proof(s, "ap-fine", parsed(R"({"rule":"r1"})")); },
           "ap-fine-fine-proof-domain", R"([null,"ap-fine"])",
           [](const lab_state::LabState& st) { EXPECT_EQ(dumped(st.approvals.at("ap-fine")), R"({"fine_rule":{"rule":"r1"}})"); }},
          {"Fine domains decision",
           [](store::CollaborationStore& s) {
             domain::GranularApprovalDomains domains;
             domains.sandbox = true;
             return commands::decide_fine_domains(s, "fd-1", "ap-fine", domains);
           },
           "ap-fine-fine-domains-fd-1",
           R"([null,["ap-fine",{"sandbox":true,"rules":false,"skill":false,"request_permissions":false,)"
           R"("mcp_elicitations":false}]])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(payload_member(st.approvals.at("ap-fine"), "fine_domains")->at("sandbox"), true);
           }},
      },
      decision_base);
}

TEST_F(DecisionCommandsTest, ProposalsOfLabToolsAndScheduledChecks) {
  const support::FakeClock clock(7000);
  lab_state::Question asked;
  asked.id = "ignored";
  asked.instance_id = "inst-w";
  asked.question = "which?";
  run_rows(
      std::vector<CommandRow>{
          {"propose a dispatch",
           [](store::CollaborationStore& s) {
             return commands::propose_dispatch(s, "call-1", "task-1", "inst-w", "dispatch it",
                                               parsed(R"({"task":"task-1","call":"call-1"})"));
           },
           "call-1-approval", R"([null,{"call":"call-1","task":"task-1"}])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(st.approvals.at("call-1"), (Approval{"call-1", "task-1", "inst-w", "dispatch", "dispatch it",
                                                            parsed(R"({"call":"call-1","task":"task-1"})"),
                                                            std::nullopt}));
           }},
          {"dispatch version at the first point",
           [](store::CollaborationStore& s) { return commands::record_dispatch_version(s, "call-1", 7, false); }, "call-1-dispatch-version",
           R"([null,["call-1",7]])", [](const lab_state::LabState& st) { EXPECT_EQ(st.dispatch_versions.at("call-1"), 7u); }},
          {"dispatch version at the numbered point",
           [](store::CollaborationStore& s) { return commands::record_dispatch_version(s, "call-1", 8, true); },
           "call-1-dispatch-version-8", R"([null,["call-1",8]])",
           [](const lab_state::LabState& st) { EXPECT_EQ(st.dispatch_versions.at("call-1"), 8u); }},
          {"propose a plan",
           [](store::CollaborationStore& s) {
             return commands::propose_plan(s, "call-2", std::nullopt, "inst-c", "plan: build",
                                           parsed(R"({"intent":{},"call":"call-2","allow_available":true})"));
           },
           "call-2-plan-proposal", R"([null,{"allow_available":true,"call":"call-2","intent":{}}])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(st.approvals.at("call-2").kind, "plan");
             EXPECT_FALSE(st.approvals.at("call-2").task_id.has_value());
           }},
          {"an agent's question", [asked](store::CollaborationStore& s) { return commands::record_agent_question(s, "call-3", asked); },
           "call-3-question",
           R"([null,{"id":"call-3","task_id":null,"run_id":null,"instance_id":"inst-w","question":"which?",)"
           R"("allow_custom":true,"answer":null,"answered_by":null,"revision":null,"dependent_work":null,)"
           R"("answers":[],"closed_reason":null}])",
           [](const lab_state::LabState& st) { EXPECT_EQ(st.questions.at("call-3").question, "which?"); }},
          {"request an MCP call approval",
           [](store::CollaborationStore& s) {
             return commands::request_mcp_approval(s, "mcp-approval-1", "task-1", "inst-w", "call tool",
                                                   parsed(R"({"mcp_state":"pending","mcp_lifecycle":1})"));
           },
           "mcp-approval-1-request", R"([null,{"mcp_lifecycle":1,"mcp_state":"pending"}])",
           [](const lab_state::LabState& st) { EXPECT_EQ(st.approvals.at("mcp-approval-1").kind, "mcp_call"); }},
          {"claim an approved MCP call", [&](store::CollaborationStore& s) { return commands::claim_mcp_call(s, "ap-mcp-ok", clock); },
           "ap-mcp-ok-claim", R"([null,["mcp_claim","ap-mcp-ok"]])",
           [](const lab_state::LabState& st) {
             EXPECT_EQ(dumped(st.approvals.at("ap-mcp-ok")),
                       R"({"mcp_claimed_at_ms":7000,"mcp_lifecycle":1,"mcp_state":"claimed"})");
           }},
          {"scheduled check proposal",
           [](store::CollaborationStore& s) {
             return commands::propose_scheduled_check(s, "check-ap-1", "task-1", "inst-c", "task-1，运行 r1，检查 c1",
                                                      parsed(R"({"run":"r1","check_id":"c1"})"));
           },
           "check-ap-1-proposed", R"([null,{"check_id":"c1","run":"r1"}])",
           [](const lab_state::LabState& st) {
             const Approval& a = st.approvals.at("check-ap-1");
             EXPECT_EQ(a.kind, "scheduled_check");
             EXPECT_EQ(a.summary, "原任务当前运行的一次检查已到期：任务 task-1，运行 r1，检查 c1");
           }},
      },
      decision_base);
}

TEST_F(DecisionCommandsTest, ConversationSettings) {
  pricing::UsagePricing pricing;
  pricing.reservations.default_usd = *vocab::UsdAmount::parse("0.5");
  run_rows(
      std::vector<CommandRow>{
          {"usage pricing", [pricing](store::CollaborationStore& s) { return commands::update_usage_pricing(s, "up-1", 0, pricing); },
           "up-1", std::string(R"([null,["usage_pricing",0,)") + json::to_text(pricing) + "]]",
           [pricing](const lab_state::LabState& st) {
             EXPECT_EQ(st.usage_pricing.version, 1u);
             EXPECT_EQ(st.usage_pricing.configuration, pricing);
           }},
          {"team off", [](store::CollaborationStore& s) { return commands::set_team_enabled(s, "te-1", false); }, "te-1",
           R"([null,["team_enabled",false]])", [](const lab_state::LabState& st) { EXPECT_FALSE(st.team_enabled); }},
          {"parallel limit cleared", [](store::CollaborationStore& s) { return commands::set_parallel_limit(s, "pl-1", std::nullopt); },
           "pl-1", R"([null,["parallel_limit",null]])",
           [](const lab_state::LabState& st) { EXPECT_FALSE(st.parallel_limit.has_value()); }},
          {"automation's parallel limit",
           [](store::CollaborationStore& s) { return commands::set_automation_parallel_limit(s, "auto-1", 32); }, "auto-1-parallel",
           R"([null,["parallel_limit",32]])", [](const lab_state::LabState& st) { EXPECT_EQ(st.parallel_limit, 32); }},
          {"preset's parallel limit", [](store::CollaborationStore& s) { return commands::set_preset_parallel_limit(s, "preset-1", 1); },
           "preset-1-preset-parallel", R"([null,["parallel_limit",1]])",
           [](const lab_state::LabState& st) { EXPECT_EQ(st.parallel_limit, 1); }},
          {"require dispatch rules", [](store::CollaborationStore& s) { return commands::set_require_dispatch_rule(s, "rd-1", 1, true); },
           "rd-1", R"([1,["require_dispatch_rule",true]])",
           [](const lab_state::LabState& st) { EXPECT_TRUE(st.require_dispatch_rule); }},
          {"approve wake-ups", [](store::CollaborationStore& s) { return commands::approve_coordinator_wakeups(s, "aw-1", 5); }, "aw-1",
           R"([null,["approve_coordinator_wakeup",5]])",
           [](const lab_state::LabState& st) { EXPECT_EQ(st.coordinator_wakeup_approved_through, 5u); }},
          {"dismiss wake-ups", [](store::CollaborationStore& s) { return commands::dismiss_coordinator_wakeups(s, "dw-1", 9, {"m1", "m2"}); },
           "dw-1", R"([null,["dismiss_coordinator_wakeup",9]])",
           [](const lab_state::LabState& st) { EXPECT_EQ(st.dismissed_wakeup_messages, (std::set<std::string>{"m1", "m2"})); }},
      },
      decision_base);

  // The approved-through mark never goes down.
  ASSERT_TRUE(commands::approve_coordinator_wakeups(s(), "aw-2", 5));
  ASSERT_TRUE(commands::approve_coordinator_wakeups(s(), "aw-3", 3));
  EXPECT_EQ(state().coordinator_wakeup_approved_through, 5u);
}

TEST_F(DecisionCommandsTest, SideQuestionsAndTheirAnswerText) {
  seed(decision_base);
  const support::FakeClock clock(9000);
  auto asked = commands::ask_side_question(s(), "sq-1", "what now?", clock);
  ASSERT_TRUE(asked.has_value());
  ASSERT_TRUE(asked->value.has_value());
  const std::string id = *asked->value;
  EXPECT_TRUE(fresh_id(id, "side-question-"));
  EXPECT_EQ(request("sq-1"), R"([null,["side_question","what now?"]])");
  const lab_state::SideQuestionExchange stored = state().side_questions.at(id);
  EXPECT_EQ(stored.command_id, "sq-1");
  EXPECT_EQ(stored.asked_at_ms, 9000u);
  auto again = commands::ask_side_question(s(), "sq-1", "what now?", clock);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(state().side_questions.size(), 2u);

  auto first = commands::add_side_question_text(s(), id, "Part", false);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fresh_id(*first, "side-question-text-"));
  EXPECT_EQ(request(*first), "[null,[\"" + id + "\",\"Part\",false]]");
  ASSERT_TRUE(commands::add_side_question_text(s(), id, " two", true));
  EXPECT_EQ(state().side_questions.at(id).answer, "Part two");
  ASSERT_TRUE(commands::add_side_question_text(s(), id, "over", false));
  EXPECT_EQ(state().side_questions.at(id).answer, "over");

  // Text for a finished exchange changes nothing.
  seed([&](lab_state::LabState& st) { st.side_questions.at(id).status = lab_state::SideQuestionStatus::Answered; });
  ASSERT_TRUE(commands::add_side_question_text(s(), id, "late", true));
  EXPECT_EQ(state().side_questions.at(id).answer, "over");
}

TEST_F(DecisionCommandsTest, DenialReasonsUnderFreshIds) {
  seed(decision_base);
  auto id = commands::record_denial_reason(s(), "ap-plan", "too broad", "deny-1",
                                           parsed(R"({"context":"keep_context"})"));
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(fresh_id(*id, "denial-reason-"));
  EXPECT_EQ(request(*id), R"([null,{"approval_id":"ap-plan","confirmation":{"context":"keep_context"},)"
                          R"("operation":"deny_with_reason","reason":"too broad"}])");
  const lab_state::LabState st = state();
  const Approval& a = st.approvals.at("ap-plan");
  EXPECT_EQ(payload_text(a, "deny_reason"), "too broad");
  EXPECT_EQ(payload_text(a, "deny_reason_command"), "deny-1");
  EXPECT_EQ(payload_text(a, "deny_reason_id"), *id);
  EXPECT_EQ(commands::record_denial_reason(s(), "ap-9", "why", "deny-2", json::Value()).error(), Kind::NotFound);
}

TEST(SideQuestionPruning, FinishedExchangesGoInIdOrderAndAskingOnesStay) {
  lab_state::LabState state = lab_state::LabState::initial("proj");
  auto exchange = [](std::string id, lab_state::SideQuestionStatus status) {
    lab_state::SideQuestionExchange e;
    e.id = std::move(id);
    e.status = status;
    return e;
  };
  for (int k = 10; k < 60; ++k) {
    state.side_questions.emplace("sq-" + std::to_string(k),
                                 exchange("sq-" + std::to_string(k),
                                          k < 12 ? lab_state::SideQuestionStatus::Asking : lab_state::SideQuestionStatus::Answered));
  }
  commands::changes::ask_side_question(state, exchange("sq-99", lab_state::SideQuestionStatus::Asking));
  EXPECT_EQ(state.side_questions.size(), 50u);
  EXPECT_TRUE(state.side_questions.contains("sq-10"));
  EXPECT_TRUE(state.side_questions.contains("sq-11"));
  EXPECT_FALSE(state.side_questions.contains("sq-12"));
  EXPECT_TRUE(state.side_questions.contains("sq-99"));

  // More than 50 still asking: all of them stay.
  lab_state::LabState asking = lab_state::LabState::initial("proj");
  for (int k = 10; k < 62; ++k) {
    commands::changes::ask_side_question(asking, exchange("sq-" + std::to_string(k), lab_state::SideQuestionStatus::Asking));
  }
  EXPECT_EQ(asking.side_questions.size(), 52u);
}

TEST_F(DecisionCommandsTest, RefusalsLeaveDocumentAndJournalAsTheyWere) {
  seed(decision_base);
  seed([](lab_state::LabState& st) {
    st.approvals.emplace("ap-bad", approval("ap-bad", "task_mutation", R"({"human_decisions":{},"human_confirmations":1})"));
    st.approvals.emplace("ap-void", approval("ap-void", "mcp_call", R"({"invalidated":true})"));
    st.approvals.emplace("ap-decided", approval("ap-decided", "permission", "{}", false));
  });
  const support::FakeClock clock(1);
  const domain::GranularApprovalDomains domains;
  expect_refusals({
      {"plan decision on an unknown approval",
       [&] {
         return commands::decide_plan_approval(s(), "x1", "ap-9", true, store::ContextChoice::KeepContext,
                                               std::nullopt, clock);
       },
       Kind::NotFound},
      {"task mutation whose decisions are not a list",
       [&] { return commands::decide_task_mutation(s(), "x2", "ap-bad", true); }, Kind::CorruptStore},
      {"MCP decision already taken", [&] { return commands::decide_mcp_call(s(), "x3", "ap-mcp-ok", false); },
       Kind::InvalidTransition},
      {"MCP decision on an invalidated call", [&] { return commands::decide_mcp_call(s(), "x3", "ap-void", true); },
       Kind::InvalidTransition},
      {"claim of an undecided call", [&] { return commands::claim_mcp_call(s(), "ap-mcp", clock); },
       Kind::InvalidTransition},
      {"claim of an unknown call", [&] { return commands::claim_mcp_call(s(), "ap-9", clock); }, Kind::NotFound},
      {"human confirmations that are not a list",
       [&] {
         return commands::record_human_confirmation(s(), "x4", "ap-bad", lab_state::Coordinator{"c", std::nullopt},
                                                    json::Value());
       },
       Kind::CorruptStore},
      {"Fine domains of a decided approval",
       [&] { return commands::decide_fine_domains(s(), "x5", "ap-decided", domains); }, Kind::InvalidTransition},
      {"Fine domains of an unknown approval", [&] { return commands::decide_fine_domains(s(), "x5", "ap-9", domains); },
       Kind::NotFound},
      {"resolving an unknown check approval",
       [&] { return commands::resolve_scheduled_check_approval(s(), "ap-9", {"c", std::nullopt, true, false}); },
       Kind::NotFound},
      {"parallel limit 0", [&] { return commands::set_parallel_limit(s(), "x6", 0); }, Kind::InvalidInput},
      {"parallel limit 33", [&] { return commands::set_automation_parallel_limit(s(), "auto", 33); },
       Kind::InvalidInput},
      {"pricing moved on", [&] { return commands::update_usage_pricing(s(), "x7", 4, {}); }, Kind::VersionConflict},
      {"stale dispatch-rule setting", [&] { return commands::set_require_dispatch_rule(s(), "x8", 1, true); },
       Kind::VersionConflict},
      {"text of an unknown side question",
       [&] { return commands::add_side_question_text(s(), "side-question-9", "t", false); },
       Kind::NotFound},
  });

  // A used id with other arguments is a conflict.
  ASSERT_TRUE(commands::set_team_enabled(s(), "te-1", false));
  EXPECT_EQ(commands::set_team_enabled(s(), "te-1", true).error(), Kind::IdempotencyConflict);

  // The pricing version cannot pass the largest value.
  seed([](lab_state::LabState& st) { st.usage_pricing.version = std::numeric_limits<std::uint64_t>::max(); });
  EXPECT_EQ(commands::update_usage_pricing(s(), "x9", std::numeric_limits<std::uint64_t>::max(), {}).error(),
            Kind::InvalidInput);

  // Paused, no claim runs; during a handoff the dispatch-rule setting and
  // Fine decisions are locked.
  seed([](lab_state::LabState& st) { st.control = lab_state::ControlState::Paused; });
  EXPECT_EQ(commands::claim_mcp_call(s(), "ap-mcp-ok", clock).error(), Kind::InvalidTransition);
  seed([](lab_state::LabState& st) { st.pending_handoff = handoff::PendingHandoff{"h1", {}}; });
  EXPECT_EQ(commands::set_require_dispatch_rule(s(), "x10", state().version, true).error(), Kind::CoordinatorLocked);
  EXPECT_EQ(commands::decide_fine_domains(s(), "x11", "ap-fine", domains).error(), Kind::CoordinatorLocked);
}

TEST_F(DecisionCommandsTest, PlanCompactionWithoutACoordinatorSessionIsUnsupported) {
  seed(decision_base);
  seed([](lab_state::LabState& st) { st.coordinator->session_id.reset(); });
  const support::FakeClock clock(1);
  ASSERT_TRUE(commands::decide_plan_approval(s(), "pd-2", "ap-plan", true, store::ContextChoice::CompactContext,
                                             std::nullopt, clock));
  const lab_state::LabState st = state();
  EXPECT_TRUE(st.pending_compactions.empty());
  EXPECT_EQ(payload_text(st.approvals.at("ap-plan"), "context_action_result"), "unsupported");
  EXPECT_EQ(payload_text(st.approvals.at("ap-plan"), "context_action_reason"),
            commands::decision_texts::no_coordinator_session);
  // A denial asks for nothing and records its command.
  ASSERT_TRUE(commands::decide_mcp_call(s(), "md-2", "ap-mcp", true));
  EXPECT_EQ(payload_text(state().approvals.at("ap-mcp"), "mcp_state"), "approved");
  EXPECT_EQ(payload_member(state().approvals.at("ap-mcp"), "decision_command"), nullptr);
}

}  // namespace
}  // namespace korvelin::collab::testing
