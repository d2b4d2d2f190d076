// The records the conversation state holds: instances and the coordinator,
// retries, recoveries, parked sessions, restarts, re-grounding and model menus.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/agent_instance.hpp"
#include "korvelin-collaboration/lab_state/context_reground.hpp"
#include "korvelin-collaboration/lab_state/coordinator.hpp"
#include "korvelin-collaboration/lab_state/native_model_menu.hpp"
#include "korvelin-collaboration/lab_state/restart_records.hpp"
#include "korvelin-collaboration/lab_state/retry_records.hpp"
#include "korvelin-collaboration/lab_state/session_recovery.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

vocab::AgentRuntime runtime(std::string_view id) { return *vocab::AgentRuntime::parse(id); }

lab_state::AgentInstance bare_instance() {
  lab_state::AgentInstance instance;
  instance.instance_id = "i1";
  instance.version = 3;
  instance.label = "Worker";
  instance.runtime = vocab::AgentRuntime::claude();
  return instance;
}

TEST(AgentInstanceForm, WritesWhatIsSetAndReadsBack) {
  expect_round_trip(bare_instance(),
                    R"({"instance_id":"i1","version":3,"label":"Worker","runtime":"claude","model":null,"profile":null})");
  lab_state::AgentInstance full = bare_instance();
  full.runtime = runtime("claude-next");
  full.model = "sonnet";
  full.role_description = "reviews";
  full.reasoning_effort = "high";
  full.service_tier = "flex";
  full.fast_mode = false;
  full.ultracode = true;
  full.reasoning_native_reset = true;
  full.profile = *json::parse_value(R"({"a":1,"b":[true]})");
  expect_round_trip(full,
                    R"({"instance_id":"i1","version":3,"label":"Worker","runtime":"claude-next","model":"sonnet",)"
                    R"("role_description":"reviews","reasoning_effort":"high","service_tier":"flex","fast_mode":false,)"
                    R"("ultracode":true,"reasoning_native_reset":true,"profile":{"a":1,"b":[true]}})");
}

TEST(AgentInstanceForm, ReadsLenientForms) {
  lab_state::AgentInstance sorted_profile = bare_instance();
  sorted_profile.profile = *json::parse_value(R"({"a":2,"b":1})");
  expect_reads<lab_state::AgentInstance>({
      {R"({"instance_id":"i1","version":3,"label":"Worker","runtime":"claude","fast_mode":null,)"
       R"("ultracode":null,"reasoning_native_reset":false})",
       bare_instance()},
      {R"(["i1",3,"Worker","claude",null])", bare_instance()},
      {R"({"instance_id":"i1","version":3,"label":"Worker","runtime":"claude","profile":{"b":1,"a":2}})",
       sorted_profile},
  });
  EXPECT_EQ(json::to_text(sorted_profile).substr(json::to_text(sorted_profile).find("profile")),
            R"(profile":{"a":2,"b":1}})");
  const auto none = json::from_text<std::optional<lab_state::AgentInstance>>("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  const std::string id80(80, 'a');
  EXPECT_TRUE(json::from_text<lab_state::AgentInstance>(R"({"instance_id":"i","version":0,"label":"l","runtime":")" +
                                                        id80 + R"("})")
                  .has_value());
}

TEST(AgentInstanceForm, Refusals) {
  const std::string id81(81, 'a');
  const std::string long_runtime = R"({"instance_id":"i","version":0,"label":"l","runtime":")" + id81 + R"("})";
  expect_refusals<lab_state::AgentInstance>({
      {R"({"version":0,"label":"l","runtime":"codex"})", "missing field `instance_id`"},
      {R"({"instance_id":"i","label":"l","runtime":"codex"})", "missing field `version`"},
      {R"({"instance_id":"i","version":0,"label":"l","runtime":"codex","reasoning_native_reset":null})",
       "invalid type: null, expected a boolean"},
      {R"({"instance_id":"i","version":0,"label":"l","runtime":"Codex"})", "invalid agent runtime"},
      {R"({"instance_id":"i","version":0,"label":"l","runtime":"codex "})", "invalid agent runtime"},
      {R"({"instance_id":"i","version":0,"label":"l","runtime":"-x"})", "invalid agent runtime"},
      {R"({"instance_id":"i","version":0,"label":"l","runtime":""})", "invalid agent runtime"},
      {long_runtime, "invalid agent runtime"},
      {R"({"instance_id":"i","version":-1,"label":"l","runtime":"codex"})",
       "invalid value: integer `-1`, expected u64"},
      {R"(["i",3,"Worker","claude"])", "invalid length 4, expected struct AgentInstance with 12 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct AgentInstance"},
  });
}

TEST(NativeRuntimeWords, OnlyTheTwoBuiltIns) {
  expect_reads<lab_state::NativeRuntime>(
      {{R"("codex")", lab_state::NativeRuntime::Codex}, {R"("claude")", lab_state::NativeRuntime::Claude}});
  expect_refusals<lab_state::NativeRuntime>(
      {{R"("my-agent")", "unknown variant `my-agent`, expected `codex` or `claude`"}});
}

TEST(CoordinatorForm, SessionIsOptionalButPositional) {
  expect_round_trip(lab_state::Coordinator{"c", std::nullopt}, R"({"instance_id":"c","session_id":null})");
  expect_round_trip(lab_state::Coordinator{"c", "s"}, R"({"instance_id":"c","session_id":"s"})");
  expect_reads<lab_state::Coordinator>({{R"({"instance_id":"c"})", lab_state::Coordinator{"c", std::nullopt}},
                             {R"(["c",null])", lab_state::Coordinator{"c", std::nullopt}}});
  expect_refusals<lab_state::Coordinator>({
      {R"({"session_id":"s"})", "missing field `instance_id`"},
      {R"(["c"])", "invalid length 1, expected struct Coordinator with 2 elements"},
      {R"("c")", "invalid type: string \"c\", expected struct Coordinator"},
  });
}

lab_state::CoordinatorRetry smallest_coordinator_retry() {
  lab_state::CoordinatorRetry retry;
  retry.session_id = "s";
  retry.instance_id = "i";
  retry.failed_turn = "t";
  retry.category = "other";
  retry.attempts = 1;
  retry.phase = lab_state::CoordinatorRetryPhase::Blocked;
  return retry;
}

TEST(CoordinatorRetryForm, EveryMemberWrittenAndShortArraysRefused) {
  const lab_state::CoordinatorRetry smallest = smallest_coordinator_retry();
  expect_round_trip(smallest,
                    R"({"schema_version":0,"session_id":"s","instance_id":"i","failed_turn":"t","category":"other",)"
                    R"("attempts":1,"native_attempts":null,"lab_attempts":0,"resume_attempts":0,)"
                    R"("unattributed_attempts":0,"pi_native_retry_used":false,"phase":"blocked","due_ms":null,)"
                    R"("continuation_turn":null})");
  lab_state::CoordinatorRetry waiting = smallest;
  waiting.schema_version = 1;
  waiting.native_attempts = 2;
  waiting.phase = lab_state::CoordinatorRetryPhase::Waiting;
  waiting.due_ms = 1700000015000;
  waiting.continuation_turn = "t2";
  expect_round_trip(waiting,
                    R"({"schema_version":1,"session_id":"s","instance_id":"i","failed_turn":"t","category":"other",)"
                    R"("attempts":1,"native_attempts":2,"lab_attempts":0,"resume_attempts":0,)"
                    R"("unattributed_attempts":0,"pi_native_retry_used":false,"phase":"waiting",)"
                    R"("due_ms":1700000015000,"continuation_turn":"t2"})");
  expect_reads<lab_state::CoordinatorRetry>({
      {R"({"session_id":"s","instance_id":"i","failed_turn":"t","category":"other","attempts":1,"phase":"blocked"})",
       smallest},
      {R"({"session_id":"s","instance_id":"i","failed_turn":"t","category":"other","attempts":1,"phase":"blocked",)"
       R"("native_attempts":null,"due_ms":null,"continuation_turn":null})",
       smallest},
      {R"([0,"s","i","t","other",1,null,0,0,0,false,"blocked",null,null])", smallest},
  });
  for (const char* phase : {"ending", "waiting", "queued", "running", "exhausted", "blocked"}) {
    const std::string text = std::string(R"({"session_id":"s","instance_id":"i","failed_turn":"t","category":"c",)") +
                             R"("attempts":1,"phase":")" + phase + "\"}";
    const auto read = json::from_text<lab_state::CoordinatorRetry>(text);
    ASSERT_TRUE(read.has_value()) << phase;
    EXPECT_NE(json::to_text(*read).find(std::string("\"phase\":\"") + phase + "\""), std::string::npos);
  }
  constexpr std::string_view kText = "struct CoordinatorRetry with 14 elements";
  const auto length = [&](int n) { return "invalid length " + std::to_string(n) + ", expected " + std::string(kText); };
  const std::string n0 = length(1), n3 = length(3), n11 = length(11), n12 = length(12), n13 = length(13);
  expect_refusals<lab_state::CoordinatorRetry>({
      {R"([])", n0},
      {R"([0,"s","i"])", n3},
      {R"([0,"s","i","t","other",1])", n11},
      {R"([0,"s","i","t","other",1,null,0,0,0,false])", n11},
      {R"([0,"s","i","t","other",1,null,0,0,0,false,"blocked"])", n12},
      {R"([0,"s","i","t","other",1,null,0,0,0,false,"blocked",null])", n13},
      {R"({"session_id":"s","instance_id":"i","failed_turn":"t","category":"c","attempts":1,"phase":"Waiting"})",
       "unknown variant `Waiting`, expected one of `ending`, `waiting`, `queued`, `running`, `exhausted`, `blocked`"},
      {R"({"category":"c","attempts":1,"phase":"queued"})", "missing field `session_id`"},
      {R"({"session_id":"s","instance_id":"i","failed_turn":"t","category":"c","attempts":1,"phase":"queued",)"
       R"("schema_version":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"session_id":"s","instance_id":"i","failed_turn":"t","category":"c","attempts":4294967296,"phase":"queued"})",
       "invalid value: integer `4294967296`, expected u32"},
  });
}

lab_state::ExecutorRetry smallest_executor_retry() {
  lab_state::ExecutorRetry retry;
  retry.task_id = "task";
  retry.instance_id = "w";
  retry.session_id = "s";
  retry.failed_turn = "t";
  retry.category = "rate_limited";
  retry.attempts = 1;
  return retry;
}

TEST(ExecutorRetryForm, DueTimeLeftOutWhileNone) {
  const lab_state::ExecutorRetry smallest = smallest_executor_retry();
  expect_round_trip(smallest, R"({"task_id":"task","instance_id":"w","session_id":"s","failed_turn":"t",)"
                              R"("category":"rate_limited","attempts":1,"native_attempts":0,"sent":false,"tools_ran":false})");
  lab_state::ExecutorRetry scheduled = smallest;
  scheduled.due_ms = 99;
  scheduled.tools_ran = true;
  expect_round_trip(scheduled, R"({"task_id":"task","instance_id":"w","session_id":"s","failed_turn":"t",)"
                               R"("category":"rate_limited","attempts":1,"native_attempts":0,"due_ms":99,"sent":false,)"
                               R"("tools_ran":true})");
  lab_state::ExecutorRetry sent = smallest;
  sent.native_attempts = 2;
  sent.sent = true;
  expect_reads<lab_state::ExecutorRetry>({
      {R"({"task_id":"task","instance_id":"w","session_id":"s","failed_turn":"t","category":"rate_limited",)"
       R"("attempts":1,"due_ms":null})",
       smallest},
      {R"(["task","w","s","t","rate_limited",1])", smallest},
      {R"(["task","w","s","t","rate_limited",1,0,99])", [&] {
         lab_state::ExecutorRetry r = smallest;
         r.due_ms = 99;
         return r;
       }()},
      {R"(["task","w","s","t","rate_limited",1,2,null,true])", sent},
  });
  expect_refusals<lab_state::ExecutorRetry>({
      {R"(["task","w","s","t","rate_limited"])", "invalid length 5, expected struct ExecutorRetry with 10 elements"},
      {R"({"task_id":"task","instance_id":"w","session_id":"s","failed_turn":"t","category":"c","attempts":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"task_id":"task","instance_id":"w","session_id":"s","failed_turn":"t","category":"c"})",
       "missing field `attempts`"},
  });
}

lab_state::WorkerAssignment assignment(std::optional<std::string> session) {
  return lab_state::WorkerAssignment{"task", "run", "w", 2, "auth", std::move(session)};
}

TEST(SessionResumeRetryForm, WorkerAndStartedAttemptArePositional) {
  lab_state::SessionResumeRetry smallest;
  smallest.instance_id = "c";
  smallest.failed_attempt_id = "a1";
  smallest.attempts = 1;
  smallest.due_ms = 15000;
  expect_round_trip(smallest, R"({"instance_id":"c","worker":null,"failed_attempt_id":"a1","attempts":1,)"
                              R"("due_ms":15000,"started_attempt_id":null,"summary_only":false})");
  lab_state::SessionResumeRetry worker = smallest;
  worker.worker = assignment("s");
  worker.started_attempt_id = "a2";
  worker.summary_only = true;
  expect_round_trip(worker, R"({"instance_id":"c","worker":{"task_id":"task","run_id":"run","instance_id":"w",)"
                            R"("revision":2,"authorization_id":"auth","session_id":"s"},"failed_attempt_id":"a1",)"
                            R"("attempts":1,"due_ms":15000,"started_attempt_id":"a2","summary_only":true})");
  expect_reads<lab_state::SessionResumeRetry>({
      {R"({"instance_id":"c","failed_attempt_id":"a1","attempts":1,"due_ms":15000})", smallest},
      {R"(["c",null,"a1",1,15000,null])", smallest},
  });
  expect_refusals<lab_state::SessionResumeRetry>({
      {R"(["c",null,"a1",1,15000])", "invalid length 5, expected struct SessionResumeRetry with 7 elements"},
      {R"({"instance_id":"c","failed_attempt_id":"a1","attempts":1})", "missing field `due_ms`"},
      {R"({"instance_id":"c","failed_attempt_id":"a1","attempts":1,"due_ms":1,"worker":{"task_id":"t"}})",
       "missing field `run_id`"},
  });
}

lab_state::SessionRecoveryRequest recovery_request(lab_state::SessionRecoveryAction action) {
  return lab_state::SessionRecoveryRequest{"s", action, true, false, "stuck"};
}

TEST(SessionRecoveryForms, RecordsAndRequests) {
  lab_state::SessionRecoveryRecord smallest;
  smallest.request = recovery_request(lab_state::SessionRecoveryAction::ResumeOriginal);
  smallest.instance_id = "i";
  smallest.attempt_id = "a";
  smallest.handoff = "h";
  const std::string smallest_text =
      R"({"request":{"session_id":"s","action":"resume_original","process_stopped":true,"effects_checked":false,)"
      R"("reason":"stuck"},"instance_id":"i","attempt_id":"a","turns":[],"worker":null,)"
      R"("replacement_session_id":null,"handoff":"h"})";
  expect_round_trip(smallest, smallest_text);
  lab_state::SessionRecoveryRecord notified = smallest;
  notified.request.action = lab_state::SessionRecoveryAction::ConfirmEnded;
  notified.worker = assignment(std::nullopt);
  notified.notify_coordinator = true;
  expect_round_trip(notified,
                    R"({"request":{"session_id":"s","action":"confirm_ended","process_stopped":true,)"
                    R"("effects_checked":false,"reason":"stuck"},"instance_id":"i","attempt_id":"a","turns":[],)"
                    R"("worker":{"task_id":"task","run_id":"run","instance_id":"w","revision":2,)"
                    R"("authorization_id":"auth","session_id":null},"replacement_session_id":null,"handoff":"h",)"
                    R"("notify_coordinator":true})");
  expect_round_trip(recovery_request(lab_state::SessionRecoveryAction::NewCoordinatorSession),
                    R"({"session_id":"s","action":"new_coordinator_session","process_stopped":true,)"
                    R"("effects_checked":false,"reason":"stuck"})");
  expect_reads<lab_state::SessionRecoveryRecord>({
      {R"([["s","resume_original",true,false,"stuck"],"i","a",[],null,null,"h"])", smallest},
  });
  expect_refusals<lab_state::SessionRecoveryRecord>({
      {R"([["s","resume_original",true,false,"stuck"],"i","a",[],null,null])",
       "invalid length 6, expected struct SessionRecoveryRecord with 8 elements"},
      {R"({"request":{"session_id":"s","action":"resume_original","process_stopped":true,"effects_checked":true,)"
       R"("reason":"r"},"instance_id":"i","attempt_id":"a","turns":[],"handoff":"h","notify_coordinator":null})",
       "invalid type: null, expected a boolean"},
      {R"({"instance_id":"i","attempt_id":"a","turns":[],"handoff":"h"})", "missing field `request`"},
  });
  expect_refusals<lab_state::SessionRecoveryRequest>({
      {R"({"session_id":"s","action":"Confirm_ended","process_stopped":true,"effects_checked":true,"reason":"r"})",
       "unknown variant `Confirm_ended`, expected one of `resume_original`, `confirm_ended`, "
       "`new_coordinator_session`"},
      {R"(["s","confirm_ended",true,true])", "invalid length 4, expected struct SessionRecoveryRequest with 5 elements"},
  });
}

TEST(RecoveryConfirmationAndStartupFailureForms, ErrorIsLeftOutWhenNone) {
  expect_round_trip(lab_state::RecoveryConfirmation{"s", "a", {}}, R"({"session_id":"s","attempt_id":"a","turns":[]})");
  expect_refusals<lab_state::RecoveryConfirmation>({
      {R"(["s","a"])", "invalid length 2, expected struct RecoveryConfirmation with 3 elements"},
      {R"({"session_id":"s","attempt_id":"a"})", "missing field `turns`"},
  });
  const lab_state::SessionStartupFailure closed{"a", "native_startup_closed", std::nullopt};
  expect_round_trip(closed, R"({"attempt_id":"a","code":"native_startup_closed"})");
  expect_round_trip(lab_state::SessionStartupFailure{"a", "some_new_code",
                                                     lab_state::TurnError{"c", "other", "native", "boom", true}},
                    R"({"attempt_id":"a","code":"some_new_code","error":{"code":"c","category":"other",)"
                    R"("source":"native","message":"boom","truncated":true}})");
  expect_reads<lab_state::SessionStartupFailure>({
      {R"({"code":"native_startup_closed","attempt_id":"a","error":null})", closed},
      {R"(["a","native_startup_closed"])", closed},
  });
  expect_refusals<lab_state::SessionStartupFailure>({
      {R"({"attempt_id":"a"})", "missing field `code`"},
      {R"({"attempt_id":"a","code":"c","error":{"code":"c"}})", "missing field `category`"},
  });
}

TEST(ParkedSessionAndCompactionForms, WorkerIsNeverNull) {
  expect_round_trip(lab_state::ParkedSession{assignment("p"), "a", 0},
                    R"({"worker":{"task_id":"task","run_id":"run","instance_id":"w","revision":2,)"
                    R"("authorization_id":"auth","session_id":"p"},"attempt_id":"a","parked_at_ms":0})");
  expect_refusals<lab_state::ParkedSession>({
      {R"({"worker":null,"attempt_id":"a","parked_at_ms":1})",
       "invalid type: null, expected struct WorkerAssignment"},
      {R"({"worker":{"task_id":"task","run_id":"run","instance_id":"w","revision":2,"authorization_id":"auth"},)"
       R"("attempt_id":"a"})",
       "missing field `parked_at_ms`"},
  });
  const lab_state::PendingContextCompaction pending{"ap", "s", std::nullopt};
  expect_round_trip(pending, R"({"approval_id":"ap","session_id":"s","requested_at_ms":null})");
  expect_reads<lab_state::PendingContextCompaction>({
      {R"({"approval_id":"ap","session_id":"s"})", pending},
      {R"(["ap","s",null])", pending},
  });
  expect_refusals<lab_state::PendingContextCompaction>({
      {R"(["ap","s"])", "invalid length 2, expected struct PendingContextCompaction with 3 elements"},
      {R"({"approval_id":"ap"})", "missing field `session_id`"},
  });
}

lab_state::RestartRequest bare_request() {
  lab_state::RestartRequest request;
  request.command_id = "cmd";
  request.instance_id = "i";
  request.when = lab_state::RestartWhen::Later;
  request.target_revision = 4;
  request.instance_version = 2;
  request.state = lab_state::RestartState::ReconciliationRequired;
  return request;
}

TEST(RestartForms, RequestAndMarker) {
  const lab_state::RestartRequest bare = bare_request();
  expect_round_trip(bare, R"({"command_id":"cmd","instance_id":"i","when":"later","target_revision":4,)"
                          R"("instance_version":2,"state":"reconciliation_required","reason":null,"session_id":null,)"
                          R"("old_attempt_id":null,"new_attempt_id":null,"fresh_process":false,"native_session_id":null})");
  expect_reads<lab_state::RestartRequest>({
      {R"({"command_id":"cmd","instance_id":"i","when":"later","target_revision":4,"instance_version":2,)"
       R"("state":"reconciliation_required"})",
       bare},
  });
  constexpr std::string_view kArray = "struct RestartRequest with 12 elements";
  const std::string eleven = "invalid length 11, expected " + std::string(kArray);
  const std::string nine = "invalid length 9, expected " + std::string(kArray);
  expect_refusals<lab_state::RestartRequest>({
      {R"(["cmd","i","later",4,2,"failed",null,null,null,null,false])", eleven},
      {R"(["cmd","i","later",4,2,"failed",null,null,null,null])", eleven},
      {R"(["cmd","i","later",4,2,"failed",null,null,null])", nine},
      {R"({"command_id":"cmd","instance_id":"i","when":"Now","target_revision":4,"instance_version":2,"state":"failed"})",
       "unknown variant `Now`, expected one of `now`, `after_turn`, `later`"},
      {R"({"command_id":"cmd","instance_id":"i","when":"now","target_revision":4,"instance_version":2,"state":"done"})",
       "unknown variant `done`, expected one of `scheduled`, `restarting`, `resumed`, `deferred`, `blocked`, "
       "`failed`, `reconciliation_required`"},
      {R"({"instance_id":"i","state":"failed"})", "missing field `command_id`"},
  });

  lab_state::RestartMarker marker;
  marker.instance_id = "i";
  marker.revision = 18446744073709551615u;
  marker.categories = {"auth", "model"};
  marker.targets = {lab_state::RestartTarget{"s", "a", lab_state::MessageRole::executor},
                    lab_state::RestartTarget{"s", "a", lab_state::MessageRole::executor}};
  const std::string marker_text =
      R"({"instance_id":"i","revision":18446744073709551615,"categories":["auth","model"],"instance_change":false,)"
      R"("native_config":false,"applied_version":null,"targets":[{"session_id":"s","attempt_id":"a","role":"executor"},)"
      R"({"session_id":"s","attempt_id":"a","role":"executor"}]})";
  expect_round_trip(marker, marker_text);
  expect_reads<lab_state::RestartMarker>({
      {R"({"instance_id":"i","revision":18446744073709551615,"categories":["model","auth","model"],)"
       R"("instance_change":false,"native_config":false,"targets":[{"session_id":"s","attempt_id":"a","role":"executor"},)"
       R"({"session_id":"s","attempt_id":"a","role":"executor"}]})",
       marker},
  });
  expect_refusals<lab_state::RestartMarker>({
      {R"(["i",1,[],false,false,null])", "invalid length 6, expected struct RestartMarker with 7 elements"},
      {R"({"instance_id":"i","revision":1,"instance_change":false,"native_config":false,"targets":[]})",
       "missing field `categories`"},
      {R"({"instance_id":"i","revision":1.5,"categories":[],"instance_change":false,"native_config":false,)"
       R"("targets":[]})",
       "invalid type: floating point `1.5`, expected u64"},
  });
}

TEST(ContextRegroundForms, LastMemberDefaults) {
  const lab_state::ContextRegroundPending pending{"reground-1", "a", lab_state::ContextRegroundReason::Resumed, 5,
                                                  std::nullopt};
  expect_round_trip(pending, R"({"id":"reground-1","attempt_id":"a","reason":"resumed","observed_at_ms":5,)"
                             R"("carried_by":null})");
  const lab_state::ContextRegroundDelivery delivery{"s", "reground-1",
                                                    lab_state::ContextRegroundReason::NewCoordinatorSession, 8, false};
  expect_round_trip(delivery, R"({"session_id":"s","marker_id":"reground-1","reason":"new_coordinator_session",)"
                              R"("state_version":8,"delivered":false})");
  expect_reads<lab_state::ContextRegroundPending>({
      {R"({"id":"reground-1","attempt_id":"a","reason":"resumed","observed_at_ms":5})", pending},
      {R"(["reground-1","a","resumed",5])", pending},
  });
  expect_reads<lab_state::ContextRegroundDelivery>({
      {R"({"session_id":"s","marker_id":"reground-1","reason":"new_coordinator_session","state_version":8})", delivery},
      {R"(["s","reground-1","new_coordinator_session",8])", delivery},
  });
  expect_refusals<lab_state::ContextRegroundPending>({
      {R"(["reground-1","a","resumed"])", "invalid length 3, expected struct ContextRegroundPending with 5 elements"},
      {R"({"id":"r","attempt_id":"a","reason":"Compacted","observed_at_ms":1})",
       "unknown variant `Compacted`, expected one of `compacted`, `resumed`, `new_coordinator_session`"},
      {R"({"id":"r","attempt_id":"a","reason":"compacted"})", "missing field `observed_at_ms`"},
  });
  expect_refusals<lab_state::ContextRegroundDelivery>({
      {R"(["s","r","resumed"])", "invalid length 3, expected struct ContextRegroundDelivery with 5 elements"},
      {R"({"session_id":"s","reason":"resumed","state_version":1})", "missing field `marker_id`"},
  });
}

TEST(ObservedNativeModelMenuForm, AllFourRequired) {
  const lab_state::ObservedNativeModelMenu menu{
      vocab::AgentRuntime::codex(), 18446744073709551615u, "a",
      lab_state::NativeModelOptions{std::nullopt, {}, lab_state::NativeModelMenuSource::SessionModels, true}};
  expect_round_trip(menu, R"({"runtime":"codex","instance_version":18446744073709551615,"attempt_id":"a",)"
                          R"("menu":{"current":null,"options":[],"source":"session_models","selectable":true}})");
  const std::string menu_text = R"({"current":null,"options":[],"source":"session_models","selectable":true})";
  expect_refusals<lab_state::ObservedNativeModelMenu>({
      {R"({"runtime":"codex","attempt_id":"a","menu":)" + menu_text + "}", "missing field `instance_version`"},
      {R"({"instance_version":1,"attempt_id":"a"})", "missing field `runtime`"},
      {R"({"runtime":"codex","menu":)" + menu_text + "}", "missing field `instance_version`"},
      {R"({"runtime":"codex","instance_version":"1","attempt_id":"a","menu":)" + menu_text + "}",
       "invalid type: string \"1\", expected u64"},
      {R"({"runtime":"codex","instance_version":-1,"attempt_id":"a","menu":)" + menu_text + "}",
       "invalid value: integer `-1`, expected u64"},
      {R"(["codex",1,"a"])", "invalid length 3, expected struct ObservedNativeModelMenu with 4 elements"},
  });
  expect_refusals<lab_state::NativeModelOptions>({
      {R"({"selectable":true})", "missing field `options`"},
      {R"({"options":[],"source":"models","selectable":true})",
       "unknown variant `models`, expected `config_options` or `session_models`"},
  });
  // A refreshed menu equal member for member causes no command.
  const auto back = json::from_text<lab_state::ObservedNativeModelMenu>(json::to_text(menu));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, menu);
  EXPECT_TRUE(menu.applies_to(vocab::AgentRuntime::codex(), 18446744073709551615u));
  EXPECT_FALSE(menu.applies_to(vocab::AgentRuntime::claude(), 18446744073709551615u));
}

}  // namespace
}  // namespace korvelin::collab
