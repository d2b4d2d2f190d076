// The engine's commands on real conversation databases: the stored request
// of each byte for byte with its change, a repeat under the same id a
// replay, other arguments under a used id a conflict, and the refusals of
// the changes leaving document and journal as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"
#include "korvelin-collaboration/commands/handoff_commands.hpp"
#include "korvelin-collaboration/commands/idle_commands.hpp"
#include "korvelin-collaboration/commands/library_commands.hpp"
#include "korvelin-collaboration/commands/lifecycle_commands.hpp"
#include "korvelin-collaboration/commands/native_questions_commands.hpp"
#include "korvelin-collaboration/commands/recovery_commands.hpp"
#include "korvelin-collaboration/commands/resume_retry_commands.hpp"
#include "korvelin-collaboration/commands/summary_commands.hpp"
#include "korvelin-collaboration/commands/turn_errors_commands.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-collaboration/tests/commands_fixture.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace korvelin::collab::testing {
namespace {

namespace commands = collab::commands;
namespace texts = commands::engine_texts;
using application::Approval;
using Kind = vocab::CollaborationErrorKind;

json::Value parsed(std::string_view text) { return *json::parse_value(text); }

Approval approval(std::string id, std::string kind, std::string_view payload) {
  return Approval{std::move(id), "task-1", "inst-w", std::move(kind), "summary", parsed(payload), std::nullopt};
}

lab_state::Question question(std::string id, std::optional<lab_state::ControlBinding> native_binding = std::nullopt) {
  lab_state::Question q;
  q.id = std::move(id);
  q.task_id = "task-1";
  q.run_id = "r1";
  q.instance_id = "inst-w";
  q.question = "which?";
  if (native_binding) {
    q.native = lab_state::NativeQuestion{*native_binding, "req-1", lab_state::channel_question::Input{}, lab_state::NativeResponseDelivery::Pending,
                              false};
  }
  return q;
}

lab_state::AgentInstance instance(std::string id, std::uint64_t version) {
  lab_state::AgentInstance a;
  a.instance_id = std::move(id);
  a.version = version;
  a.label = "worker";
  a.runtime = vocab::AgentRuntime::codex();
  return a;
}

lab_state::WorkerAssignment worker() { return lab_state::WorkerAssignment{"task-1", "r1", "inst-w", 2, "auth-1", "s2"}; }

lab_state::SessionRecoveryRequest recovery_request() {
  return lab_state::SessionRecoveryRequest{"s1", lab_state::SessionRecoveryAction::ConfirmEnded, true, true, "checked"};
}

// A document with something for every command to act on; seeded as version 1.
void engine_base(lab_state::LabState& state) {
  state.coordinator = lab_state::Coordinator{"inst-c", "s0"};
  state.instances.emplace("inst-c", instance("inst-c", 1));
  state.instances.emplace("inst-w", instance("inst-w", 3));
  state.authorization.configured = true;
  state.authorization.native_config = true;
  state.authorization.model_calls = true;
  for (Approval a : {approval("ap-perm", "permission", R"({"session":"s1","turn":"t1"})"),
                     approval("ap-mcp", "mcp_call",
                              R"({"session":"s1","turn":"t1","run":"r1","mcp_state":"pending","mcp_lifecycle":1})"),
                     approval("ap-compact", "plan", "{}")}) {
    state.approvals.emplace(a.id, a);
  }
  state.questions.emplace("q1", question("q1"));
  state.questions.emplace("nq", question("nq", lab_state::ControlBinding{"s1", "a1", "t1"}));
  lab_state::RestartRequest restart;
  restart.command_id = "restart-1";
  restart.instance_id = "inst-w";
  restart.state = lab_state::RestartState::Restarting;
  restart.session_id = "s1";
  state.restarts.emplace("inst-w", restart);
  state.pending_compactions.emplace("s0", lab_state::PendingContextCompaction{"ap-compact", "s0", 5});
  state.executor_retries.emplace("r1", lab_state::ExecutorRetry{"task-1", "inst-w", "s1", "t9", "network", 1, 1, {}, false, false});
  lab_state::SessionResumeRetry retry;
  retry.instance_id = "inst-w";
  retry.failed_attempt_id = "a0";
  retry.attempts = 1;
  state.session_resume_retries.emplace("s1", retry);
  state.parked_sessions.emplace("s2", lab_state::ParkedSession{worker(), "a2", 0});
  lab_state::SessionRecoveryRecord record;
  record.request = recovery_request();
  record.instance_id = "inst-w";
  record.attempt_id = "a1";
  state.session_recoveries.emplace("dec-1", record);
}

commands::QuestionAnswerInput answer(std::string question_id, std::string text) {
  return {std::move(question_id), std::move(text), std::nullopt, true, 0};
}

class EngineCommandsTest : public CommandsTest {};

TEST_F(EngineCommandsTest, SessionAndInstanceCommands) {
  run_rows(std::vector<CommandRow>{
      {"register a coordinator session",
       [](auto& s) { return commands::register_coordinator_session(s, "s5", std::nullopt); }, "s5-bind",
       R"([null,"s5"])", [](const lab_state::LabState& st) { EXPECT_EQ(st.coordinator->session_id, "s5"); }},
      {"run without a coordinator",
       [](auto& s) { return commands::start_without_coordinator(s, "cmd-wc", 1, {"inst-w"}, lab_state::ControlMode::Fine); },
       "cmd-wc", R"([1,["without_coordinator",["inst-w"],"fine"]])",
       [](const lab_state::LabState& st) {
         EXPECT_FALSE(st.coordinator.has_value());
         EXPECT_EQ(st.executor_ids, std::vector<std::string>{"inst-w"});
         EXPECT_EQ(st.mode, lab_state::ControlMode::Fine);
       }},
      {"recover after an uncertain end",
       [](auto& s) {
         return commands::recover_session(s, "cmd-rec", 1, true, true,
                                          {"s1", "a1", {"t1"}, commands::ResumeBlocker{"s1", true}, std::nullopt});
       },
       "cmd-rec", R"([1,["recover","s1",true,true]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.recovery_confirmations.at("cmd-rec"), (lab_state::RecoveryConfirmation{"s1", "a1", {"t1"}}));
         EXPECT_EQ(st.control, lab_state::ControlState::Active);
         const Approval& mcp = st.approvals.at("ap-mcp");
         EXPECT_EQ(store::payload_text(mcp, "mcp_state"), "cancelled");
         EXPECT_EQ(store::payload_text(mcp, "mcp_cancel_reason"), texts::recovery_checked);
         EXPECT_FALSE(store::payload_flag(st.approvals.at("ap-perm"), "invalidated"));
       }},
      {"resolve a session recovery",
       [](auto& s) { return commands::resolve_session_recovery(s, "dec-1", recovery_request()); }, "dec-1-resolved",
       R"([null,{"session_id":"s1","action":"confirm_ended","process_stopped":true,"effects_checked":true,"reason":"checked"}])",
       [](const lab_state::LabState& st) {
         EXPECT_FALSE(st.session_recoveries.contains("dec-1"));
         EXPECT_EQ(st.session_recovery_results.at("dec-1").request, recovery_request());
         EXPECT_TRUE(store::payload_flag(st.approvals.at("ap-perm"), "invalidated"));
         EXPECT_FALSE(store::payload_flag(st.approvals.at("ap-mcp"), "invalidated"));
         EXPECT_FALSE(st.session_resume_retries.contains("s1"));
       }},
      {"record a resume's start-up failure",
       [](auto& s) {
         return commands::record_resume_startup_failure(s, "s1", "a0", commands::ResumeFailureKind::ResumeExited,
                                                        "native_resume_startup_exited", false);
       },
       "a0-resume-exited-recorded", R"([null,["s1","a0","native_resume_startup_exited"]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.session_startup_failures.at("s1").code, "native_resume_startup_exited");
         EXPECT_FALSE(st.session_resume_retries.contains("s1"));
       }},
      {"schedule a resume retry",
       [](auto& s) { return commands::schedule_resume_retry(s, "s3", {"inst-w", "a3", worker(), 2, false}, 1000); },
       "a3-resume-retry",
       R"([null,["s3",{"instance_id":"inst-w","worker":{"task_id":"task-1","run_id":"r1","instance_id":"inst-w",)"
       R"("revision":2,"authorization_id":"auth-1","session_id":"s2"},"failed_attempt_id":"a3","attempts":2,)"
       R"("due_ms":31000,"started_attempt_id":null,"summary_only":false}]])",
       [](const lab_state::LabState& st) { EXPECT_EQ(st.session_resume_retries.at("s3").due_ms, 31000u); }},
      {"record a started resume retry",
       [](auto& s) { return commands::record_resume_retry_started(s, "s1", "a0", "a5", std::nullopt); },
       "a5-resume-retry-started", R"([null,["s1","a0","a5",null]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.session_resume_retries.at("s1").started_attempt_id, "a5");
         EXPECT_EQ(st.restarts.at("inst-w").new_attempt_id, "a5");
       }},
      {"unpark a session", [](auto& s) { return commands::unpark_session(s, "s2", "a2"); }, "a2-unparked",
       R"([null,["s2","a2"]])", [](const lab_state::LabState& st) { EXPECT_TRUE(st.parked_sessions.empty()); }},
      {"resolve a parked run's stop",
       [](auto& s) { return commands::resolve_parked_run_stop(s, "s2", "a2", "task-1", "r1"); },
       "a2-parked-stop-resolved", R"([null,["s2","task-1","r1"]])",
       [](const lab_state::LabState& st) {
         EXPECT_TRUE(st.parked_sessions.empty());
         EXPECT_EQ(st.questions.at("q1").closed_reason, texts::parked_run_stopped);
       }},
      {"fence a handoff",
       [](auto& s) { return commands::fence_handoff(s, "h1", handoff::HandoffConfirmation{handoff::CoordinatorPreview{}, "note"}); },
       "h1-fence",
       R"([null,{"expected_preview":{"project_id":"","version":"","from":null,"to":null,"executor_ids":[],)"
       R"("mode":"automatic","requires_handoff":false,"blockers":[],"tasks":[],"summary":""},"note":"note"}])",
       [](const lab_state::LabState& st) { EXPECT_EQ(st.pending_handoff->command_id, "h1"); }},
      {"lift a fence after a failed close", [](auto& s) { return commands::unfence_after_close_failure(s, "h1"); },
       "h1-unfence", R"([null,"h1"])", [](const lab_state::LabState& st) { EXPECT_FALSE(st.pending_handoff.has_value()); }},
  }, engine_base);
}

TEST_F(EngineCommandsTest, QuestionAndPermissionCommands) {
  run_rows(std::vector<CommandRow>{
      {"answer a question",
       [](auto& s) { return commands::answer_question(s, "cmd-ans", {"q1", "yes", std::nullopt, true, 42}); },
       "cmd-ans", R"([null,["answer","q1","yes",null]])",
       [](const lab_state::LabState& st) {
         const lab_state::Question& q = st.questions.at("q1");
         EXPECT_EQ(q.answer, "yes");
         EXPECT_EQ(q.answered_by, "user");
         EXPECT_EQ(q.answers, (std::vector<lab_state::QuestionAnswer>{{"cmd-ans", "yes", "user", 42, true}}));
       }},
      {"record a native question",
       [](auto& s) {
         lab_state::Question q = question("x:question:1", lab_state::ControlBinding{"s1", "a1", "t1"});
         q.closed_reason = std::string(texts::stopped_question);
         return commands::record_native_question(s, q);
       },
       "x:question:1-observed",
       R"([null,{"id":"x:question:1","task_id":"task-1","run_id":"r1","instance_id":"inst-w","question":"which?",)"
       R"("allow_custom":true,"answer":null,"answered_by":null,"revision":null,"dependent_work":null,"answers":[],)"
       R"("closed_reason":"停止或取消已生效，此原生请求不再接受答复。","native":{"binding":{"session_id":"s1",)"
       R"("attempt_id":"a1","turn_id":"t1"},"request_id":"req-1","input":{"kind":"input","placeholder":null},)"
       R"("response_delivery":"pending","cancelled":false}}])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.questions.at("x:question:1").closed_reason, texts::stopped_question);
       }},
      {"refuse a native question",
       [](auto& s) {
         return commands::answer_native_question(s, "cmd-na", "nq", {std::nullopt, "inst-c", true, 7});
       },
       "cmd-na", R"([null,["native-answer","nq",null,"inst-c"]])",
       [](const lab_state::LabState& st) {
         const lab_state::Question& q = st.questions.at("nq");
         EXPECT_EQ(q.answer, texts::native_refusal);
         EXPECT_EQ(q.answered_by, "coordinator:inst-c");
         EXPECT_TRUE(q.native->cancelled);
         EXPECT_EQ(q.native->response_delivery, lab_state::NativeResponseDelivery::Saved);
         EXPECT_TRUE(q.answers.at(0).effective);
       }},
      {"native answer taken by the session",
       [](auto& s) { return commands::finish_native_answer_delivery(s, "question-response-x", "nq", true); },
       "question-response-x-queued", R"([null,["nq","queued"]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.questions.at("nq").native->response_delivery, lab_state::NativeResponseDelivery::Queued);
       }},
      {"uncertain write of a native answer",
       [](auto& s) { return commands::record_native_answer_write(s, "nq", 2, false); }, "nq-write-2",
       R"([null,["nq","reconcile"]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.questions.at("nq").native->response_delivery, lab_state::NativeResponseDelivery::Reconcile);
       }},
      {"close a native question", [](auto& s) { return commands::close_native_question(s, "nq"); },
       "nq-native-closed", R"([null,"nq"])",
       [](const lab_state::LabState& st) { EXPECT_EQ(st.questions.at("nq").closed_reason, texts::native_request_ended); }},
      {"invalidate a native question", [](auto& s) { return commands::invalidate_native_question(s, "nq"); },
       "nq-invalidated", R"([null,"nq"])",
       [](const lab_state::LabState& st) { EXPECT_EQ(st.questions.at("nq").closed_reason, texts::native_turn_gone); }},
      {"resolve a native request's approval",
       [](auto& s) { return commands::resolve_native_request_approval(s, "ap-perm"); }, "ap-perm-resolved",
       R"([null,"ap-perm"])",
       [](const lab_state::LabState& st) { EXPECT_TRUE(store::payload_flag(st.approvals.at("ap-perm"), "resolved")); }},
      {"confirmed permission answer write",
       [](auto& s) { return commands::record_permission_answer_write(s, "ap-perm", "17", true); },
       "ap-perm-write-17", R"([null,["ap-perm",true]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(store::payload_text(st.approvals.at("ap-perm"), "response_delivery"), "written");
       }},
      {"close a session's permission requests",
       [](auto& s) { return commands::close_session_permissions(s, "s1", "a1", true); },
       "s1-a1-permissions-closed", R"([null,"s1"])",
       [](const lab_state::LabState& st) {
         EXPECT_TRUE(store::payload_flag(st.approvals.at("ap-perm"), "invalidated"));
         EXPECT_EQ(store::payload_text(st.approvals.at("ap-mcp"), "mcp_cancel_reason"), texts::session_closed_mcp);
         EXPECT_EQ(st.questions.at("nq").closed_reason, texts::session_closed_question);
         EXPECT_FALSE(st.questions.at("q1").closed_reason.has_value());
       }},
      {"end a turn's permission requests", [](auto& s) { return commands::end_turn_permissions(s, "t1"); },
       "t1-permissions-ended", R"([null,"t1"])",
       [](const lab_state::LabState& st) {
         EXPECT_TRUE(store::payload_flag(st.approvals.at("ap-perm"), "invalidated"));
         EXPECT_FALSE(store::payload_flag(st.approvals.at("ap-mcp"), "invalidated"));
         EXPECT_EQ(st.questions.at("nq").closed_reason, texts::turn_ended_question);
       }},
      {"stop a run scope",
       [](auto& s) {
         return commands::stop_scope(s, "cmd-stop", 1, lab_state::wire_scope::Run{"task-1", "r1"}, false,
                                     {lab_state::ControlBinding{"s1", "a1", std::nullopt}});
       },
       "cmd-stop", R"([1,["scoped_control","stop",{"kind":"run","task_id":"task-1","run_id":"r1"},false]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.scoped_controls.at("cmd-stop").size(), 1u);
         EXPECT_TRUE(st.silent_run_exits.contains("r1"));
         EXPECT_EQ(store::payload_text(st.approvals.at("ap-mcp"), "mcp_cancel_reason"), texts::scope_stopped);
       }},
  }, engine_base);
}

TEST_F(EngineCommandsTest, TurnRetryAndCompactionCommands) {
  summary::SummaryReport report;
  report.turn_id = "turn-s";
  report.summary = "kept";
  run_rows(std::vector<CommandRow>{
      {"record a coordinator turn's summary",
       [report](auto& s) { return commands::record_summary_result(s, "turn-s", report, false, 12, "kept"); },
       "turn-s-summary-result", R"([null,[false,12,"kept"]])",
       [report](const lab_state::LabState& st) { EXPECT_EQ(st.summary_reports.at("turn-s"), report); }},
      {"settle a pending compaction",
       [](auto& s) {
         return commands::settle_pending_compaction(s, "inst-c", "s0", "ap-compact",
                                                    commands::CompactionStatus::Failed, texts::compaction_stopped);
       },
       "ap-compact-context-compaction-failed",
       R"([null,["inst-c","failed","用户已停止上下文压缩，当前上下文已保留。"]])",
       [](const lab_state::LabState& st) {
         EXPECT_TRUE(st.pending_compactions.empty());
         const Approval& a = st.approvals.at("ap-compact");
         EXPECT_EQ(store::payload_text(a, "context_action_result"), "failed");
         EXPECT_EQ(store::payload_text(a, "context_action_reason"), texts::compaction_stopped);
       }},
      {"schedule an executor retry",
       [](auto& s) {
         const support::FakeClock clock(1000);
         return commands::schedule_executor_retry(s, "r1", "t9", true, clock);
       },
       "executor-retry-t9-due", R"([null,["r1","t9"]])",
       [](const lab_state::LabState& st) {
         // One Lab attempt and one native attempt: the second delay.
         EXPECT_EQ(st.executor_retries.at("r1").due_ms, 31000u);
         EXPECT_TRUE(st.executor_retries.at("r1").tools_ran);
       }},
      {"end an executor retry", [](auto& s) { return commands::end_executor_retry(s, "r1", "t9"); },
       "executor-retry-t9-end", R"([null,["r1","t9"]])",
       [](const lab_state::LabState& st) { EXPECT_TRUE(st.executor_retries.empty()); }},
  }, engine_base);
}

TEST_F(EngineCommandsTest, PruneAnswersWhetherItRemovedTheInstance) {
  seed(engine_base);
  seed([](lab_state::LabState& st) { st.coordinator.reset(); });
  auto pruned = commands::prune_idle_auto_instance(s(), "auto-run-team", "inst-w");
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->value, true);
  EXPECT_EQ(request("auto-run-team-inst-w-prune"), R"([null,{"prune_idle_auto_instance":"inst-w"}])");
  const lab_state::LabState after = state();
  EXPECT_FALSE(after.instances.contains("inst-w"));
  EXPECT_EQ(after.instance_versions.at("inst-w").at(3), instance("inst-w", 3));

  auto again = commands::prune_idle_auto_instance(s(), "auto-run-team", "inst-w");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->replayed);
  EXPECT_FALSE(again->value.has_value());

  // With executors named, nothing is removed, and the version still grows.
  seed([](lab_state::LabState& st) { st.executor_ids = {"inst-c"}; });
  auto kept = commands::prune_idle_auto_instance(s(), "auto-run-team", "inst-c");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->value, false);
  EXPECT_TRUE(state().instances.contains("inst-c"));
  EXPECT_EQ(state().version, 5u);
}

TEST_F(EngineCommandsTest, FreshIdCommands) {
  seed(engine_base);
  struct Fresh {
    const char* name;
    std::function<store::StoreResult<std::string>()> issue;
    std::string_view prefix;
    std::string request;
  };
  lab_state::ObservedNativeModelMenu menu;
  menu.runtime = vocab::AgentRuntime::codex();
  menu.instance_version = 3;
  menu.attempt_id = "a1";
  const support::FakeClock clock(5000);
  const std::vector<Fresh> rows{
      {"restart progress",
       [&] {
         return commands::record_restart_progress(
             s(), "inst-w", "restart-1",
             {store::RestartProgress::Failed, "the new process did not start", true, std::nullopt});
       },
       "restart-progress-", R"([null,["inst-w","restart-1","failed"]])"},
      {"native answer before hand-over", [&] { return commands::begin_native_answer_delivery(s(), "nq"); },
       "question-response-", R"([null,["nq","reconcile"]])"},
      {"re-grounding pending",
       [&] {
         return commands::mark_reground_pending(s(), "s1", "a1", lab_state::ContextRegroundReason::Resumed, clock);
       },
       "reground-", ""},
      {"model menu", [&] { return commands::record_native_model_menu(s(), "inst-w", menu); }, "native-model-menu-",
       R"([null,["inst-w",{"runtime":"codex","instance_version":3,"attempt_id":"a1","menu":{"current":null,)"
       R"("options":[],"source":"config_options","selectable":false}}]])"},
      {"mcp reopen", [&] { return commands::reopen_mcp_calls(s(), {"ap-mcp"}); }, "mcp-reopen-",
       R"([null,["ap-mcp"]])"},
      {"lift a failed handoff's fence", [&] { return commands::unfence_failed_handoff(s(), "h1"); },
       "handoff-unfence-", R"([null,"h1"])"},
  };
  for (const Fresh& row : rows) {
    SCOPED_TRACE(row.name);
    auto id = row.issue();
    ASSERT_TRUE(id.has_value()) << id.error().debug_text();
    EXPECT_TRUE(fresh_id(*id, row.prefix)) << *id;
    if (row.request.empty()) {
      // The pending record names the command that recorded it.
      EXPECT_EQ(request(*id), R"([null,["s1",{"id":")" + *id +
                                  R"(","attempt_id":"a1","reason":"resumed","observed_at_ms":5000,"carried_by":null}]])");
    } else {
      EXPECT_EQ(request(*id), row.request);
    }
  }
  const lab_state::LabState after = state();
  EXPECT_EQ(after.version, 7u);
  const lab_state::RestartRequest& restart = after.restarts.at("inst-w");
  EXPECT_EQ(restart.state, lab_state::RestartState::Failed);
  EXPECT_EQ(restart.reason, "the new process did not start");
  EXPECT_TRUE(restart.fresh_process);
  EXPECT_EQ(after.questions.at("nq").native->response_delivery, lab_state::NativeResponseDelivery::Reconcile);
  EXPECT_EQ(after.context_reground_pending.at("s1").observed_at_ms, 5000u);
  EXPECT_EQ(after.native_model_menus.at("inst-w"), menu);
  const Approval& reopened = after.approvals.at("ap-mcp");
  EXPECT_EQ(store::payload_text(reopened, "mcp_state"), "outcome_unknown");
  EXPECT_EQ(store::payload_text(reopened, "mcp_unknown_reason"), texts::reopen_unknown);

  // Progress of an older restart request leaves the entry alone.
  ASSERT_TRUE(commands::record_restart_progress(s(), "inst-w", "restart-0", {store::RestartProgress::Blocked, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(state().restarts.at("inst-w").state, lab_state::RestartState::Failed);
}

TEST_F(EngineCommandsTest, ShutdownPauseAndRestartConvergence) {
  seed(engine_base);
  seed([](lab_state::LabState& st) {
    st.session_startup_failures.emplace("s1", lab_state::SessionStartupFailure{"a0", "code", std::nullopt});
    st.session_startup_failures.emplace("s9", lab_state::SessionStartupFailure{"a9", "code", std::nullopt});
    st.coordinator_retry = lab_state::CoordinatorRetry{};
    st.pending_handoff = handoff::PendingHandoff{"h1", {}};
  });
  auto paused = commands::pause_for_shutdown(s());
  ASSERT_TRUE(paused.has_value());
  EXPECT_TRUE(fresh_id(*paused, "service-pause-"));
  EXPECT_EQ(request(*paused), R"([null,"shutdown"])");
  EXPECT_EQ(state().control, lab_state::ControlState::Paused);
  EXPECT_TRUE(state().paused_for_shutdown);

  auto converged = commands::converge_after_restart(s(), {{"s0", "s1"}, {}, {"s9"}});
  ASSERT_TRUE(converged.has_value());
  EXPECT_TRUE(fresh_id(*converged, "restart-converged-"));
  EXPECT_EQ(request(*converged), R"([null,"restart-converged"])");
  const lab_state::LabState st = state();
  EXPECT_EQ(st.control, lab_state::ControlState::Active);
  EXPECT_FALSE(st.paused_for_shutdown);
  // A stored handoff and a restart under way are not the convergence's:
  // the handoff's confirmation finishes it, the reopen settles restarts.
  ASSERT_TRUE(st.pending_handoff.has_value());
  EXPECT_EQ(st.pending_handoff->command_id, "h1");
  EXPECT_TRUE(st.session_recoveries.empty());
  EXPECT_TRUE(st.session_resume_retries.empty());
  EXPECT_FALSE(st.coordinator_retry.has_value());
  EXPECT_TRUE(st.executor_retries.empty());
  EXPECT_EQ(st.session_startup_failures.size(), 1u);
  EXPECT_TRUE(st.session_startup_failures.contains("s9"));
  EXPECT_FALSE(st.coordinator->session_id.has_value());
  EXPECT_EQ(st.restarts.at("inst-w").state, lab_state::RestartState::Restarting);
  EXPECT_EQ(st.restarts.at("inst-w").reason, std::nullopt);
  EXPECT_TRUE(store::payload_flag(st.approvals.at("ap-perm"), "invalidated"));
  EXPECT_EQ(store::payload_text(st.approvals.at("ap-mcp"), "mcp_state"), "cancelled");
  EXPECT_EQ(store::payload_text(st.approvals.at("ap-mcp"), "mcp_cancel_reason"), texts::restart_mcp_cancelled);
  EXPECT_EQ(st.questions.at("nq").closed_reason, texts::restart_question_closed);
  EXPECT_FALSE(st.questions.at("q1").closed_reason.has_value());

  // The user's own pause outlives a restart.
  lab_state::LabState user_paused = lab_state::LabState::initial("proj");
  user_paused.control = lab_state::ControlState::Paused;
  commands::changes::converge_after_restart(user_paused, {});
  EXPECT_EQ(user_paused.control, lab_state::ControlState::Paused);
}

TEST_F(EngineCommandsTest, RefusalsLeaveDocumentAndJournalAsTheyWere) {
  seed(engine_base);
  seed([](lab_state::LabState& st) {
    st.questions.at("q1").answer.reset();
    st.pending_compactions.emplace("s7", lab_state::PendingContextCompaction{"ap-gone", "s7", std::nullopt});
  });
  const std::string too_long(16385, 'x');
  std::vector<std::string> seventeen;
  for (int k = 0; k < 17; ++k) seventeen.push_back("inst-" + std::to_string(k));
  const commands::RecoverySubject blocked{"s1", "a1", {}, commands::ResumeBlocker{"s1", true}, std::nullopt};
  const support::FakeClock before_1970(-5);
  expect_refusals({
      {"seventeen executors", [&] { return (commands::start_without_coordinator(s(), "c1", 2, seventeen, {})); },
       Kind::InvalidInput},
      {"executor named twice",
       [&] { return (commands::start_without_coordinator(s(), "c1", 2, {"inst-w", "inst-w"}, {})); },
       Kind::InvalidInput},
      {"unknown executor", [&] { return (commands::start_without_coordinator(s(), "c1", 2, {"x"}, {})); },
       Kind::NotFound},
      {"stale version", [&] { return (commands::start_without_coordinator(s(), "c1", 1, {"inst-w"}, {})); },
       Kind::VersionConflict},
      {"unknown question", [&] { return (commands::answer_question(s(), "c2", answer("q9", "yes"))); },
       Kind::NotFound},
      {"blank answer", [&] { return (commands::answer_question(s(), "c2", answer("q1", " \n"))); },
       Kind::InvalidInput},
      {"answer over 16384 bytes", [&] { return (commands::answer_question(s(), "c2", answer("q1", too_long))); },
       Kind::InvalidInput},
      {"recover without confirmations",
       [&] { return (commands::recover_session(s(), "c3", 2, true, false, blocked)); }, Kind::InvalidInput},
      {"recover another session's blocker",
       [&] {
         commands::RecoverySubject other = blocked;
         other.blocker->session_id = "s0";
         return (commands::recover_session(s(), "c3", 2, true, true, other));
       },
       Kind::InvalidTransition},
      {"recover an unconfirmable blocker",
       [&] {
         commands::RecoverySubject other = blocked;
         other.blocker->confirmable = false;
         return (commands::recover_session(s(), "c3", 2, true, true, other));
       },
       Kind::InvalidTransition},
      {"recover over an exhausted reported budget",
       [&] {
         commands::RecoverySubject other = blocked;
         other.budget_findings = std::vector<std::uint32_t>{1};
         return (commands::recover_session(s(), "c3", 2, true, true, other));
       },
       Kind::ReportedBudgetExhausted},
      {"recover with usage unknown",
       [&] {
         commands::RecoverySubject other = blocked;
         other.budget_findings = std::vector<std::uint32_t>{1, 2};
         return (commands::recover_session(s(), "c3", 2, true, true, other));
       },
       Kind::BudgetUsageUnknown},
      {"another recovery request",
       [&] {
         lab_state::SessionRecoveryRequest other = recovery_request();
         other.reason = "different";
         return (commands::resolve_session_recovery(s(), "dec-1", other));
       },
       Kind::IdempotencyConflict},
      {"unknown recovery", [&] { return (commands::resolve_session_recovery(s(), "dec-9", recovery_request())); },
       Kind::NotFound},
      {"native answer to a question without a native part",
       [&] { return (commands::answer_native_question(s(), "c4", "q1", {"yes", std::nullopt, true, 1})); },
       Kind::CorruptStore},
      {"native answer to an unknown question",
       [&] { return (commands::answer_native_question(s(), "c4", "q9", {"yes", std::nullopt, true, 1})); },
       Kind::NotFound},
      {"delivery of a plain question",
       [&] { return (commands::finish_native_answer_delivery(s(), "question-response-y", "q1", true)); },
       Kind::CorruptStore},
      {"closing a plain question", [&] { return (commands::close_native_question(s(), "q1")); },
       Kind::CorruptStore},
      {"invalidating an unknown question", [&] { return (commands::invalidate_native_question(s(), "q9")); },
       Kind::NotFound},
      {"permission write of an unknown approval",
       [&] { return (commands::record_permission_answer_write(s(), "ap-9", "1", true)); },
       Kind::CorruptStore},
      {"compaction of a missing approval",
       [&] {
         return (commands::settle_pending_compaction(s(), "inst-c", "s7", "ap-gone",
                                                            commands::CompactionStatus::Compacted, "ok"));
       },
       Kind::CorruptStore},
      {"reopening an unknown call", [&] { return (commands::reopen_mcp_calls(s(), {"ap-mcp", "ap-9"})); },
       Kind::NotFound},
      {"fourth resume retry",
       [&] { return (commands::schedule_resume_retry(s(), "s3", {"inst-w", "a3", std::nullopt, 4}, 0)); },
       Kind::InvalidInput},
      {"clock before 1970",
       [&] {
         return (
             commands::mark_reground_pending(s(), "s1", "a1", lab_state::ContextRegroundReason::Compacted, before_1970));
       },
       Kind::Storage},
      {"derived id over 512 bytes",
       [&] { return (commands::close_native_question(s(), std::string(500, 'q'))); }, Kind::InvalidInput},
  });

  // Turns and authorization are checked on the document itself.
  seed([](lab_state::LabState& st) {
    st.authorization.max_turns = 2;
    st.authorization.used_turns = 2;
  });
  EXPECT_EQ(commands::recover_session(s(), "c3", 3, true, true, blocked).error(), Kind::BudgetExhausted);
  seed([](lab_state::LabState& st) { st.authorization.model_calls = false; });
  EXPECT_EQ(commands::recover_session(s(), "c3", 4, true, true, blocked).error(), Kind::AuthorizationRequired);
  seed([](lab_state::LabState& st) { st.coordinator.reset(); });
  EXPECT_EQ(commands::register_coordinator_session(s(), "s5", std::nullopt).error(), Kind::InvalidTransition);
}

TEST_F(EngineCommandsTest, AnAnswerKeepsItsLineBreaksAndTabs) {
  seed(engine_base);
  const std::string text = "first:\n\tuse the cache\r\nsecond: no";
  ASSERT_TRUE(commands::answer_question(s(), "a-lines", answer("q1", text)));
  EXPECT_EQ(state().questions.at("q1").answer, text);
}

TEST_F(EngineCommandsTest, ConflictsLocksAndLateAnswers) {
  seed(engine_base);
  ASSERT_TRUE(commands::answer_question(s(), "a-1", {"q1", "yes", std::nullopt, true, 1}));
  // The same id with another answer is a conflict; a later answer is kept
  // but does not settle the question.
  EXPECT_EQ(commands::answer_question(s(), "a-1", {"q1", "no", std::nullopt, true, 1}).error(),
            Kind::IdempotencyConflict);
  ASSERT_TRUE(commands::answer_question(s(), "a-2", {"q1", "no", "inst-c", true, 2}));
  const lab_state::Question q = state().questions.at("q1");
  EXPECT_EQ(q.answer, "yes");
  EXPECT_EQ(q.answers.at(1), (lab_state::QuestionAnswer{"a-2", "no", "coordinator:inst-c", 2, false}));

  // A native answer while the session is gone is recorded, not applied.
  ASSERT_TRUE(commands::answer_native_question(s(), "na-1", "nq", {"later", std::nullopt, false, 3}));
  EXPECT_FALSE(state().questions.at("nq").answer.has_value());
  EXPECT_FALSE(state().questions.at("nq").answers.at(0).effective);

  // With the fence up, commands with an expected version are locked out and
  // the engine's own commands still apply.
  ASSERT_TRUE(commands::fence_handoff(s(), "h1", {}));
  const std::uint64_t version = state().version;
  EXPECT_EQ(commands::stop_scope(s(), "stop-1", version, lab_state::wire_scope::Project{}, std::nullopt, {}).error(),
            Kind::CoordinatorLocked);
  EXPECT_TRUE(commands::unpark_session(s(), "s2", "other-attempt"));
  EXPECT_EQ(state().version, version + 1);
  EXPECT_TRUE(state().parked_sessions.contains("s2"));
}

}  // namespace
}  // namespace korvelin::collab::testing
