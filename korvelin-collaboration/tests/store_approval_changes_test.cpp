// Approval equality and the changes that commands run on a conversation
// document: approvals and their payload members, summary decisions,
// executor retries, dismissed wake messages; and the MCP call lifecycle
// that stops and recoveries apply to approvals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using application::Approval;
using Kind = vocab::CollaborationErrorKind;
namespace approvals = store::approvals;

json::Value parsed(std::string_view text) { return *json::parse_value(text); }

Approval approval(std::string id, std::string_view payload = "{}", std::optional<bool> decision = std::nullopt,
                  std::string kind = "dispatch") {
  return Approval{std::move(id), "task-1", "worker", std::move(kind), "summary", parsed(payload), decision};
}

lab_state::LabState with(std::initializer_list<Approval> list) {
  lab_state::LabState state = lab_state::LabState::initial("proj");
  for (const Approval& a : list) state.approvals.emplace(a.id, a);
  return state;
}

TEST(ApprovalEquality, FieldByFieldWithJsonPayloads) {
  struct Case {
    const char* name;
    Approval a;
    Approval b;
    bool equal;
  };
  Approval no_task = approval("a");
  no_task.task_id.reset();
  Approval empty_task = approval("a");
  empty_task.task_id = "";
  Approval denied = approval("a", "{}", false);
  Approval signed_one = approval("a");
  signed_one.payload = json::Value::object({{"n", std::int64_t{1}}});
  const Case cases[]{
      {"member order", approval("a", R"({"x":1,"y":[true,null]})"), approval("a", R"({"y":[true,null],"x":1})"), true},
      {"integer against float", approval("a", R"({"n":1})"), approval("a", R"({"n":1.0})"), false},
      {"signed and unsigned integer", approval("a", R"({"n":1})"), signed_one, true},
      {"zero and negative zero", approval("a", R"({"n":0.0})"), approval("a", R"({"n":-0.0})"), true},
      {"array order", approval("a", R"([1,2])"), approval("a", R"([2,1])"), false},
      {"absent task against empty task", no_task, empty_task, false},
      {"pending against denied", approval("a"), denied, false},
      {"denied against approved", denied, approval("a", "{}", true), false},
      {"summary", approval("a"), [] { Approval x = approval("a"); x.summary = "other"; return x; }(), false},
      {"null payloads", approval("a", "null"), approval("a", "null"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.name;
}

TEST(ApprovalChanges, ProposalsInsertPendingApprovalsAndReplaceWhole) {
  lab_state::LabState state = with({approval("ap", R"({"old":true})", true)});
  approvals::propose_dispatch(state, "ap", "task-2", "inst", "dispatch it", parsed(R"({"call":"ap"})"));
  approvals::propose_revision(state, "rev", "task-3", "inst", "revise it", parsed("null"));
  const Approval& dispatch = state.approvals.at("ap");
  EXPECT_EQ(dispatch, (Approval{"ap", "task-2", "inst", "dispatch", "dispatch it", parsed(R"({"call":"ap"})"),
                                std::nullopt}));
  EXPECT_EQ(state.approvals.at("rev").kind, "revision");
  EXPECT_FALSE(state.approvals.at("rev").decision.has_value());
}

TEST(ApprovalChanges, DecideRefusesARepeatOnceTheAnswerWasQueued) {
  lab_state::LabState state = with({approval("ap")});
  EXPECT_EQ(approvals::decide(state, "missing", true, "c0").error(), Kind::NotFound);

  ASSERT_TRUE(approvals::decide(state, "ap", false, "c1"));
  EXPECT_EQ(state.approvals.at("ap").decision, false);
  EXPECT_EQ(store::payload_text(state.approvals.at("ap"), "decision_command"), "c1");
  // Decided and no delivery state: the decision stays.
  EXPECT_EQ(approvals::decide(state, "ap", true, "c2").error(), Kind::InvalidTransition);

  // While the answer was not queued the decision can be taken again; an
  // approval keeps the earlier denial's command.
  ASSERT_TRUE(approvals::set_response_delivery(state, "ap", approvals::ResponseDelivery::NotQueued));
  ASSERT_TRUE(approvals::decide(state, "ap", true, "c3"));
  EXPECT_EQ(state.approvals.at("ap").decision, true);
  EXPECT_EQ(store::payload_text(state.approvals.at("ap"), "decision_command"), "c1");

  ASSERT_TRUE(approvals::set_response_delivery(state, "ap", approvals::ResponseDelivery::Queued));
  const lab_state::LabState before = state;
  EXPECT_EQ(approvals::decide(state, "ap", false, "c4").error(), Kind::InvalidTransition);
  EXPECT_EQ(state, before);
}

TEST(ApprovalChanges, PayloadMembersOnNullAndForeignPayloads) {
  lab_state::LabState state = with({approval("null", "null"), approval("list", "[1]")});
  ASSERT_TRUE(approvals::decide(state, "null", false, "cmd"));
  EXPECT_EQ(state.approvals.at("null").payload, parsed(R"({"decision_command":"cmd"})"));
  // A payload that cannot take a member is refused by the changes that may
  // fail and left alone by those that never do.
  EXPECT_EQ(approvals::set_response_delivery(state, "list", approvals::ResponseDelivery::Queued).error(),
            Kind::CorruptStore);
  approvals::mark_auto_approved(state, "list");
  EXPECT_EQ(state.approvals.at("list").payload, parsed("[1]"));
}

TEST(ApprovalChanges, AutoApprovalIgnoresUnknownIdsWhileDeliveryRefusesThem) {
  lab_state::LabState state = with({approval("ap", R"({"k":1})")});
  const lab_state::LabState before = state;
  approvals::mark_auto_approved(state, "missing");
  EXPECT_EQ(state, before);
  EXPECT_EQ(approvals::set_response_delivery(state, "missing", approvals::ResponseDelivery::Reconcile).error(),
            Kind::NotFound);
  approvals::mark_auto_approved(state, "ap");
  EXPECT_EQ(state.approvals.at("ap").payload, parsed(R"({"auto_approved":true,"k":1})"));
}

summary::SummaryReport report(summary::SummaryReportStatus status, std::vector<summary::SummaryDecisionState> states) {
  summary::SummaryReport r;
  r.turn_id = "turn";
  r.status = status;
  for (std::size_t k = 0; k < states.size(); ++k) {
    summary::SummaryDecision d;
    d.id = "d" + std::to_string(k);
    d.state = states[k];
    r.decisions.push_back(d);
  }
  return r;
}

TEST(SummaryDecisionState, RecomputesTheReportStatusUnlessFinal) {
  using S = summary::SummaryDecisionState;
  using R = summary::SummaryReportStatus;
  struct Case {
    const char* name;
    R status;
    std::vector<S> states;  // d0 is then set to `set`
    S set;
    R expected;
  };
  const Case cases[]{
      {"all applied", R::Pending, {S::Pending, S::Applied}, S::Applied, R::Applied},
      {"applied and rejected", R::Pending, {S::Pending, S::Applied}, S::Rejected, R::Partial},
      {"none applied, none pending", R::Pending, {S::Pending, S::Stale}, S::Unanswered, R::Incomplete},
      {"another still pending", R::AwaitingResult, {S::Pending, S::Pending}, S::Applied, R::Pending},
      {"failed is final", R::Failed, {S::Pending, S::Applied}, S::Applied, R::Failed},
      {"invalid is final", R::Invalid, {S::Pending}, S::Applied, R::Invalid},
  };
  for (const Case& c : cases) {
    lab_state::LabState state = lab_state::LabState::initial("proj");
    store::summary::put_report(state, "turn", report(c.status, c.states));
    ASSERT_TRUE(store::summary::set_decision_state(state, "turn", "d0", c.set, "why")) << c.name;
    const summary::SummaryReport& r = state.summary_reports.at("turn");
    EXPECT_EQ(r.status, c.expected) << c.name;
    EXPECT_EQ(r.decisions[0].state, c.set) << c.name;
    EXPECT_EQ(r.decisions[0].detail, "why") << c.name;
  }
  lab_state::LabState state = lab_state::LabState::initial("proj");
  EXPECT_EQ(store::summary::set_decision_state(state, "turn", "d0", S::Applied, "").error(), Kind::CorruptStore);
  store::summary::put_report(state, "turn", report(R::Pending, {S::Pending}));
  EXPECT_EQ(store::summary::set_decision_state(state, "turn", "d9", S::Applied, "").error(), Kind::CorruptStore);
}

TEST(ExecutorRetryChanges, ActOnlyOnTheEntryOfTheSameFailedTurn) {
  lab_state::LabState state = lab_state::LabState::initial("proj");
  lab_state::ExecutorRetry retry{"task", "inst", "sess", "turn-2", "network", 1, 0, std::nullopt, false, false};
  store::executor_retry::put(state, "run", retry);

  // Commands of an older failure leave the newer entry alone.
  store::executor_retry::schedule(state, "run", "turn-1", 50, true);
  store::executor_retry::mark_sent(state, "run", "turn-1");
  store::executor_retry::end(state, "run", "turn-1");
  EXPECT_EQ(state.executor_retries.at("run"), retry);

  store::executor_retry::schedule(state, "run", "turn-2", 50, true);
  EXPECT_EQ(state.executor_retries.at("run").due_ms, 50u);
  EXPECT_TRUE(state.executor_retries.at("run").tools_ran);
  store::executor_retry::mark_sent(state, "run", "turn-2");
  EXPECT_TRUE(state.executor_retries.at("run").sent);
  EXPECT_FALSE(state.executor_retries.at("run").due_ms.has_value());
  store::executor_retry::end(state, "run", "turn-2");
  EXPECT_FALSE(state.executor_retries.contains("run"));
}

TEST(SmallChanges, VersionsQuestionsAndDismissedMessages) {
  lab_state::LabState state = lab_state::LabState::initial("proj");
  store::dispatch::record_version(state, "call-1", 3);
  store::dispatch::record_version(state, "call-1", 4);
  EXPECT_EQ(state.dispatch_versions.at("call-1"), 4u);

  lab_state::Question q;
  q.id = "q";
  q.question = "which?";
  store::questions::put_question(state, "q", q);
  q.question = "which one?";
  store::questions::put_question(state, "q", q);
  EXPECT_EQ(state.questions.at("q"), q);

  store::wakeup::dismiss_messages(state, {"m1", "m2"});
  const lab_state::LabState before = state;
  store::wakeup::dismiss_messages(state, {});
  store::wakeup::dismiss_messages(state, {"m2", "m1"});
  EXPECT_EQ(state, before);
  EXPECT_EQ(state.dismissed_wakeup_messages, (std::set<std::string>{"m1", "m2"}));
}

Approval mcp(std::string_view payload, std::optional<bool> decision = std::nullopt) {
  return approval("mcp-approval-1", payload, decision, "mcp_call");
}

TEST(McpCallLifecycle, InvalidationByHowFarTheCallCame) {
  struct Case {
    const char* name;
    Approval before;
    bool confirmed;
    std::string_view after;
  };
  const Case cases[]{
      {"pending call is cancelled", mcp(R"({"mcp_state":"pending","mcp_lifecycle":1})"), false,
       R"({"allow_available":false,"invalidated":true,"mcp_cancel_reason":"why","mcp_lifecycle":1,"mcp_state":"cancelled"})"},
      {"approved under lifecycle 1 is cancelled", mcp(R"({"mcp_state":"approved","mcp_lifecycle":1})", true), false,
       R"({"allow_available":false,"invalidated":true,"mcp_cancel_reason":"why","mcp_lifecycle":1,"mcp_state":"cancelled"})"},
      {"approved before lifecycle 1 may have run", mcp(R"({"mcp_state":"approved"})", true), false,
       R"({"allow_available":false,"invalidated":true,"mcp_state":"outcome_unknown","mcp_unknown_reason":"why"})"},
      {"claimed keeps an earlier reason", mcp(R"({"mcp_state":"outcome_unknown","mcp_unknown_reason":"first"})", true),
       false,
       R"({"allow_available":false,"invalidated":true,"mcp_state":"outcome_unknown","mcp_unknown_reason":"first"})"},
      {"cancelled is final", mcp(R"({"mcp_state":"cancelled","mcp_cancel_reason":"first"})"), false,
       R"({"mcp_cancel_reason":"first","mcp_state":"cancelled"})"},
      {"saved unknown outcome only takes the check mark",
       mcp(R"({"mcp_state":"outcome_unknown","mcp_outcome":{"unknown":true}})", true), true,
       R"({"mcp_effects_checked":true,"mcp_outcome":{"unknown":true},"mcp_state":"outcome_unknown"})"},
      {"claimed with confirmed effects", mcp(R"({"mcp_state":"claimed","mcp_lifecycle":1})", true), true,
       R"({"allow_available":false,"invalidated":true,"mcp_effects_checked":true,"mcp_lifecycle":1,"mcp_state":"outcome_unknown","mcp_unknown_reason":"why"})"},
      {"other kinds stay", approval("a", R"({"mcp_state":"claimed"})"), true, R"({"mcp_state":"claimed"})"},
  };
  for (const Case& c : cases) {
    Approval a = c.before;
    library::invalidate_mcp_call(a, "why", c.confirmed);
    EXPECT_EQ(json::dump(a.payload), c.after) << c.name;
    EXPECT_EQ(a.decision, c.before.decision) << c.name;
  }
}

TEST(McpCallLifecycle, ScopesAndOpenCalls) {
  Approval in_run = mcp(R"({"run":"r1","session":"s1","mcp_state":"claimed"})");
  Approval outside = mcp(R"({"run":null})");
  outside.task_id.reset();
  Approval no_task_with_run = mcp(R"({"run":"r1"})");
  no_task_with_run.task_id.reset();
  namespace scope = library::mcp_scope;
  EXPECT_TRUE(library::mcp_call_in_scope(in_run, scope::Run{"task-1", "r1"}));
  EXPECT_FALSE(library::mcp_call_in_scope(in_run, scope::Run{"task-1", "r2"}));
  EXPECT_FALSE(library::mcp_call_in_scope(in_run, scope::Conversation{}));
  EXPECT_TRUE(library::mcp_call_in_scope(outside, scope::Conversation{}));
  EXPECT_FALSE(library::mcp_call_in_scope(no_task_with_run, scope::Conversation{}));
  EXPECT_FALSE(library::mcp_call_in_scope(approval("a"), scope::All{}));

  EXPECT_TRUE(library::mcp_outcome_unsettled(in_run));
  lab_state::LabState state = with({in_run});
  EXPECT_TRUE(library::session_has_open_mcp_call(state, "s1"));
  EXPECT_FALSE(library::session_has_open_mcp_call(state, "s2"));
  EXPECT_TRUE(library::mcp_call_open(mcp(R"({"mcp_state":"pending"})")));
  EXPECT_FALSE(library::mcp_call_open(mcp(R"({"mcp_state":"pending","invalidated":true})")));
  EXPECT_FALSE(library::mcp_call_open(mcp(R"({"mcp_state":"denied"})", false)));
}

}  // namespace
}  // namespace korvelin::collab
