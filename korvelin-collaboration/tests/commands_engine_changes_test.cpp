// The state changes that several engine operations share, as commands on
// real conversation databases: the stored request of each byte for byte,
// the document after it, a repeat under the same id a replay, and the
// refusals leaving document and journal as they were.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/tests/commands_fixture.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::testing {
namespace {

namespace commands = collab::commands;
namespace texts = commands::control_texts;
using application::Approval;
using Kind = vocab::CollaborationErrorKind;
using lab_state::RestartState;

lab_state::AgentInstance instance(std::string id) {
  lab_state::AgentInstance a;
  a.instance_id = std::move(id);
  a.version = 1;
  a.label = "agent";
  a.runtime = vocab::AgentRuntime::codex();
  return a;
}

lab_state::RestartRequest restart(std::string instance_id, RestartState state,
                                  std::optional<std::string> new_attempt = std::nullopt) {
  lab_state::RestartRequest r;
  r.command_id = "restart-" + instance_id;
  r.instance_id = std::move(instance_id);
  r.state = state;
  r.new_attempt_id = std::move(new_attempt);
  return r;
}

Approval mcp_call(std::string id, std::string_view payload, std::optional<std::string> task = std::nullopt) {
  return Approval{std::move(id), std::move(task), "inst-w", "mcp_call", "call", *json::parse_value(payload),
                  std::nullopt};
}

lab_state::RestartTarget target(std::string session, std::string attempt = "a0") {
  return {std::move(session), std::move(attempt), lab_state::MessageRole::coordinator};
}

// A conversation with a coordinator and its session, restarts in every
// state a stop tells apart, and outside tool calls of each scope.
void control_base(lab_state::LabState& state) {
  for (const char* id : {"inst-c", "inst-w", "inst-x"}) state.instances.emplace(id, instance(id));
  state.coordinator = lab_state::Coordinator{"inst-c", "s0"};
  state.paused_for_shutdown = true;
  state.restarts.emplace("inst-a", restart("inst-a", RestartState::Scheduled));
  state.restarts.emplace("inst-b", restart("inst-b", RestartState::Restarting));
  state.restarts.emplace("inst-c", restart("inst-c", RestartState::Restarting, "a9"));
  state.restarts.emplace("inst-d", restart("inst-d", RestartState::Deferred));
  for (Approval a : {mcp_call("mcp-conv", R"({"mcp_state":"pending","mcp_lifecycle":1})"),
                     mcp_call("mcp-run", R"({"run":"r1","mcp_state":"pending","mcp_lifecycle":1})", "task-1")}) {
    state.approvals.emplace(a.id, a);
  }
  state.approvals.emplace("perm", Approval{"perm", std::nullopt, "inst-w", "Bash", "ls", json::Value::object(),
                                           std::nullopt});
}

void expect_blocked(const lab_state::LabState& st) {
  EXPECT_EQ(st.restarts.at("inst-a").state, RestartState::Blocked);
  EXPECT_EQ(st.restarts.at("inst-a").reason, texts::scheduled_restart_blocked);
  EXPECT_EQ(st.restarts.at("inst-b").state, RestartState::Blocked);
  EXPECT_EQ(st.restarts.at("inst-b").reason, texts::running_restart_blocked);
  // A restart whose new process has started goes on; a settled one stays.
  EXPECT_EQ(st.restarts.at("inst-c").state, RestartState::Restarting);
  EXPECT_EQ(st.restarts.at("inst-d").state, RestartState::Deferred);
}

void expect_restarts_untouched(const lab_state::LabState& st) {
  EXPECT_EQ(st.restarts.at("inst-a").state, RestartState::Scheduled);
  EXPECT_EQ(st.restarts.at("inst-b").state, RestartState::Restarting);
}

std::optional<std::string_view> mcp_state(const lab_state::LabState& st, const char* id) {
  return store::payload_text(st.approvals.at(id), "mcp_state");
}

class EngineChangesTest : public CommandsTest {};

TEST_F(EngineChangesTest, ConversationControlAndScopedStops) {
  const std::vector<lab_state::ControlBinding> work{{"s0", "a0", "t0"}};
  run_rows(std::vector<CommandRow>{
      {"stop",
       [&](auto& s) {
         return commands::control_conversation(s, "cmd-stop", 1, commands::ControlAction::Stop, work, std::nullopt);
       },
       "cmd-stop", R"([1,["control","stop"]])",
       [&](const lab_state::LabState& st) {
         EXPECT_EQ(st.control, lab_state::ControlState::Active);
         EXPECT_FALSE(st.paused_for_shutdown);
         expect_blocked(st);
         EXPECT_EQ(st.scoped_controls.at("cmd-stop"), work);
         for (const char* id : {"mcp-conv", "mcp-run"}) {
           EXPECT_EQ(mcp_state(st, id), "cancelled");
           EXPECT_EQ(store::payload_text(st.approvals.at(id), "mcp_cancel_reason"), texts::conversation_stopped);
         }
         EXPECT_EQ(st.approvals.at("perm").payload, json::Value::object());
         EXPECT_EQ(st.coordinator->session_id, "s0");
       }},
      {"pause detaching a session that is not the coordinator's",
       [](auto& s) {
         return commands::control_conversation(s, "cmd-pause", 1, commands::ControlAction::Pause, {}, "s-other");
       },
       "cmd-pause", R"([1,["control","pause"]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.control, lab_state::ControlState::Paused);
         EXPECT_FALSE(st.paused_for_shutdown);
         EXPECT_EQ(st.coordinator->session_id, "s0");
         expect_restarts_untouched(st);
         EXPECT_TRUE(st.scoped_controls.empty());
       }},
      {"resume detaching the coordinator's session",
       [](auto& s) {
         return commands::control_conversation(s, "cmd-resume", 1, commands::ControlAction::Resume, {}, "s0");
       },
       "cmd-resume", R"([1,["control","resume"]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.control, lab_state::ControlState::Active);
         EXPECT_EQ(st.coordinator, (lab_state::Coordinator{"inst-c", std::nullopt}));
         expect_restarts_untouched(st);
         EXPECT_EQ(mcp_state(st, "mcp-conv"), "pending");
       }},
      {"stop with nothing running still records its empty list",
       [](auto& s) {
         return commands::control_conversation(s, "cmd-stop", std::nullopt, commands::ControlAction::Stop, {},
                                               std::nullopt);
       },
       "cmd-stop", R"([null,["control","stop"]])",
       [](const lab_state::LabState& st) { EXPECT_TRUE(st.scoped_controls.at("cmd-stop").empty()); }},
      {"stop of the coordinator's scope blocks restarts",
       [&](auto& s) {
         return commands::stop_scope(s, "cmd-scope", 1, lab_state::wire_scope::Coordinator{}, std::nullopt, work);
       },
       "cmd-scope", R"([1,["scoped_control","stop",{"kind":"coordinator"}]])",
       [&](const lab_state::LabState& st) {
         expect_blocked(st);
         EXPECT_EQ(st.scoped_controls.at("cmd-scope"), work);
         EXPECT_EQ(mcp_state(st, "mcp-conv"), "cancelled");
         EXPECT_EQ(mcp_state(st, "mcp-run"), "pending");
         EXPECT_EQ(st.control, lab_state::ControlState::Active);
         EXPECT_TRUE(st.paused_for_shutdown);
       }},
      {"stop of the project's scope leaves restarts",
       [](auto& s) {
         return commands::stop_scope(s, "cmd-scope", std::nullopt, lab_state::wire_scope::Project{}, std::nullopt, {});
       },
       "cmd-scope", R"([null,["scoped_control","stop",{"kind":"project"}]])",
       [](const lab_state::LabState& st) {
         expect_restarts_untouched(st);
         EXPECT_EQ(mcp_state(st, "mcp-conv"), "cancelled");
         EXPECT_EQ(mcp_state(st, "mcp-run"), "cancelled");
       }},
      {"stop of a run without a notify flag",
       [](auto& s) {
         return commands::stop_scope(s, "cmd-scope", std::nullopt, lab_state::wire_scope::Run{"task-1", "r1"},
                                     std::nullopt, {});
       },
       "cmd-scope", R"([null,["scoped_control","stop",{"kind":"run","task_id":"task-1","run_id":"r1"}]])",
       [](const lab_state::LabState& st) {
         EXPECT_TRUE(st.silent_run_exits.empty());
         expect_restarts_untouched(st);
         EXPECT_EQ(mcp_state(st, "mcp-conv"), "pending");
         EXPECT_EQ(mcp_state(st, "mcp-run"), "cancelled");
       }},
  }, control_base);
}

lab_state::Question native_question(std::string id, std::string attempt, std::optional<std::string> closed) {
  lab_state::Question q;
  q.id = std::move(id);
  q.instance_id = "inst-w";
  q.question = "allow?";
  q.native = lab_state::NativeQuestion{{"s1", std::move(attempt), "t1"}, "req-1", lab_state::channel_question::Input{},
                                       lab_state::NativeResponseDelivery::Pending, false};
  q.closed_reason = std::move(closed);
  return q;
}

// Requests and questions of session s1 in attempt a1 and turn t1, one
// question of an older attempt, one closed already, and a compaction that
// belongs to another approval.
void session_base(lab_state::LabState& state) {
  control_base(state);
  state.approvals.insert_or_assign("perm", Approval{"perm", std::nullopt, "inst-w", "Bash", "ls",
                                                    *json::parse_value(R"({"session":"s1","turn":"t1"})"),
                                                    std::nullopt});
  state.approvals.insert_or_assign(
      "mcp-conv", mcp_call("mcp-conv", R"({"session":"s1","turn":"t1","mcp_state":"pending","mcp_lifecycle":1})"));
  state.questions.emplace("nq-open", native_question("nq-open", "a1", std::nullopt));
  state.questions.emplace("nq-older", native_question("nq-older", "a0", std::nullopt));
  state.questions.emplace("nq-closed", native_question("nq-closed", "a1", "earlier"));
  lab_state::Question plain;
  plain.id = "q-task";
  plain.question = "which?";
  state.questions.emplace("q-task", plain);
  state.pending_compactions.emplace("s0", lab_state::PendingContextCompaction{"ap-new", "s0", 5});
}

TEST_F(EngineChangesTest, ClosedSessionsEndedTurnsAndAnswersThatCannotSettle) {
  namespace engine_texts = commands::engine_texts;
  const auto open_mcp = [](const lab_state::LabState& st) {
    EXPECT_EQ(st.approvals.at("mcp-conv").payload,
              *json::parse_value(R"({"session":"s1","turn":"t1","mcp_state":"pending","mcp_lifecycle":1})"));
  };
  run_rows(std::vector<CommandRow>{
      {"session closed without settling outside calls",
       [](auto& s) { return commands::close_session_permissions(s, "s1", "a1", false); }, "s1-a1-permissions-closed",
       R"([null,"s1"])",
       [&](const lab_state::LabState& st) {
         EXPECT_TRUE(store::payload_flag(st.approvals.at("perm"), "invalidated"));
         open_mcp(st);
         EXPECT_EQ(st.questions.at("nq-open").closed_reason, engine_texts::session_closed_question);
         EXPECT_FALSE(st.questions.at("nq-older").closed_reason.has_value());
         EXPECT_EQ(st.questions.at("nq-closed").closed_reason, "earlier");
       }},
      {"turn ended", [](auto& s) { return commands::end_turn_permissions(s, "t1"); }, "t1-permissions-ended",
       R"([null,"t1"])",
       [&](const lab_state::LabState& st) {
         EXPECT_TRUE(store::payload_flag(st.approvals.at("perm"), "invalidated"));
         open_mcp(st);
         EXPECT_EQ(st.questions.at("nq-open").closed_reason, engine_texts::turn_ended_question);
         EXPECT_EQ(st.questions.at("nq-older").closed_reason, engine_texts::turn_ended_question);
         EXPECT_EQ(st.questions.at("nq-closed").closed_reason, "earlier");
       }},
      {"answer while the task takes no answers",
       [](auto& s) { return commands::answer_question(s, "ans", {"q-task", "yes", std::nullopt, false, 9}); }, "ans",
       R"([null,["answer","q-task","yes",null]])",
       [](const lab_state::LabState& st) {
         const lab_state::Question& q = st.questions.at("q-task");
         EXPECT_FALSE(q.answer.has_value());
         EXPECT_EQ(q.answers, (std::vector<lab_state::QuestionAnswer>{{"ans", "yes", "user", 9, false}}));
       }},
      {"answer to a closed question",
       [](auto& s) { return commands::answer_question(s, "ans", {"nq-closed", "yes", "inst-c", true, 9}); }, "ans",
       R"([null,["answer","nq-closed","yes","inst-c"]])",
       [](const lab_state::LabState& st) {
         const lab_state::Question& q = st.questions.at("nq-closed");
         EXPECT_FALSE(q.answer.has_value());
         EXPECT_FALSE(q.answers.at(0).effective);
         EXPECT_EQ(q.answers.at(0).answered_by, "coordinator:inst-c");
       }},
      {"compaction outcome of another approval",
       [](auto& s) {
         return commands::settle_pending_compaction(s, "inst-c", "s0", "ap-old", commands::CompactionStatus::Failed,
                                                    "gone");
       },
       "ap-old-context-compaction-failed", R"([null,["inst-c","failed","gone"]])",
       [](const lab_state::LabState& st) { EXPECT_EQ(st.pending_compactions.at("s0").approval_id, "ap-new"); }},
  }, session_base);
}

TEST_F(EngineChangesTest, ControlWordsAreExact) {
  EXPECT_EQ(commands::parse_control_action("stop"), commands::ControlAction::Stop);
  EXPECT_EQ(commands::parse_control_action("pause"), commands::ControlAction::Pause);
  EXPECT_EQ(commands::parse_control_action("resume"), commands::ControlAction::Resume);
  for (const char* word : {"Stop", "STOP", " stop", "stop ", ""}) {
    EXPECT_FALSE(commands::parse_control_action(word).has_value()) << word;
  }
}

TEST_F(EngineChangesTest, ControlRefusalsOfTheExecutor) {
  seed(control_base);
  auto stop = [&](const char* id, store::ExpectedVersion expected) {
    return commands::control_conversation(s(), id, expected, commands::ControlAction::Stop, {}, std::nullopt);
  };
  ASSERT_TRUE(stop("cmd-1", 1).has_value());
  expect_refusals({
      {"same id, other version", [&] { return stop("cmd-1", 2); }, Kind::IdempotencyConflict},
      {"stale version", [&] { return stop("cmd-2", 1); }, Kind::VersionConflict},
      {"blank id", [&] { return stop(" ", 2); }, Kind::InvalidInput},
  });
  seed([](lab_state::LabState& st) { st.pending_handoff = handoff::PendingHandoff{}; });
  expect_refusals({{"pending handoff", [&] { return stop("cmd-3", 3); }, Kind::CoordinatorLocked}});
}

commands::PermissionRequest permission(std::string summary = "run ls") {
  commands::PermissionRequest r;
  r.turn_id = "t1";
  r.request_id = "7";
  r.tool_name = "Bash";
  r.summary = std::move(summary);
  r.task_id = "task-1";
  r.instance_id = "inst-w";
  r.session_id = "s1";
  r.run_id = "r1";
  r.revision = 2;
  r.allow_available = true;
  r.risk_warnings = json::Value::array({"writes"});
  r.tool_item_id = "item-3";
  r.fine_rule = json::Value::object({{"rule", "x"}});
  return r;
}

TEST_F(EngineChangesTest, PermissionRequestIsStoredWithItsMembersInByteOrder) {
  run_rows(std::vector<CommandRow>{
      {"record a permission request", [](auto& s) { return commands::record_permission_request(s, permission()); },
       "t1:7-observed", R"([null,["Bash","run ls"]])",
       [](const lab_state::LabState& st) {
         const Approval& a = st.approvals.at("t1:7");
         EXPECT_EQ(a.kind, "Bash");
         EXPECT_EQ(a.task_id, "task-1");
         EXPECT_FALSE(a.decision.has_value());
         EXPECT_EQ(json::dump(a.payload),
                   R"({"allow_available":true,"auto_denied_invalid_args":false,"auto_deny_reason":null,)"
                   R"("automatic":false,"fine_auto_pending":true,"fine_rule":{"rule":"x"},"high_risk":false,)"
                   R"("lab_bridge_auto":false,"request_id":"7","revision":2,"risk_warnings":["writes"],"run":"r1",)"
                   R"("session":"s1","tool_item_id":"item-3","turn":"t1"})");
       }},
  }, control_base);
  // The same key with another summary is refused and the first stays.
  auto again = commands::record_permission_request(s(), permission("run rm"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), Kind::IdempotencyConflict);
  EXPECT_EQ(state().approvals.at("t1:7").summary, "run ls");
}

TEST_F(EngineChangesTest, NullFineRuleIsNoPendingFineApproval) {
  seed(control_base);
  commands::PermissionRequest r = permission();
  r.fine_rule = json::Value();
  r.run_id.reset();
  r.revision.reset();
  ASSERT_TRUE(commands::record_permission_request(s(), r).has_value());
  const lab_state::LabState st = state();
  const Approval& a = st.approvals.at("t1:7");
  EXPECT_FALSE(store::payload_flag(a, "fine_auto_pending"));
  EXPECT_TRUE(store::payload_member(a, "fine_rule")->is_null());
  EXPECT_TRUE(store::payload_member(a, "run")->is_null());
  EXPECT_TRUE(store::payload_member(a, "revision")->is_null());
}

commands::CoordinatorSelection selection(std::string instance, std::vector<std::string> team,
                                         std::optional<std::string> kept = std::nullopt) {
  return {std::move(instance), std::move(team), lab_state::ControlMode::Fine, std::move(kept)};
}

std::vector<std::string> ids(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("inst-" + std::to_string(i));
  return out;
}

void team_base(lab_state::LabState& state) {
  control_base(state);
  for (const std::string& id : ids(17)) state.instances.emplace(id, instance(id));
}

TEST_F(EngineChangesTest, CoordinatorSelectionAndTeamWithoutCoordinator) {
  run_rows(std::vector<CommandRow>{
      {"select another coordinator",
       [](auto& s) {
         return commands::select_coordinator(s, "cmd-sel", {1, 1}, selection("inst-w", {"inst-x", "inst-c"}));
       },
       "cmd-sel", R"([1,["inst-w",["inst-x","inst-c"],"fine"]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.coordinator, (lab_state::Coordinator{"inst-w", std::nullopt}));
         EXPECT_EQ(st.executor_ids, (std::vector<std::string>{"inst-x", "inst-c"}));
         EXPECT_EQ(st.mode, lab_state::ControlMode::Fine);
         EXPECT_TRUE(st.authorization.configured);
       }},
      {"keep the coordinator's session with an empty team of 16 at most",
       [](auto& s) { return commands::select_coordinator(s, "cmd-sel", {1, 1}, selection("inst-c", {}, "s0")); },
       "cmd-sel", R"([1,["inst-c",[],"fine"]])",
       [](const lab_state::LabState& st) {
         EXPECT_EQ(st.coordinator, (lab_state::Coordinator{"inst-c", "s0"}));
         EXPECT_TRUE(st.executor_ids.empty());
       }},
      {"sixteen executors",
       [](auto& s) { return commands::select_coordinator(s, "cmd-sel", {1, 1}, selection("inst-c", ids(16))); },
       "cmd-sel",
       R"([1,["inst-c",["inst-0","inst-1","inst-2","inst-3","inst-4","inst-5","inst-6","inst-7","inst-8",)"
       R"("inst-9","inst-10","inst-11","inst-12","inst-13","inst-14","inst-15"],"fine"]])",
       [](const lab_state::LabState& st) { EXPECT_EQ(st.executor_ids.size(), 16u); }},
      {"without a coordinator and with an empty team",
       [](auto& s) {
         return commands::start_without_coordinator(s, "cmd-wc", 1, {}, lab_state::ControlMode::Automatic);
       },
       "cmd-wc", R"([1,["without_coordinator",[],"automatic"]])",
       [](const lab_state::LabState& st) {
         EXPECT_FALSE(st.coordinator.has_value());
         EXPECT_TRUE(st.executor_ids.empty());
       }},
  }, team_base);
}

TEST_F(EngineChangesTest, SelectionRefusalsComeInTheirOrder) {
  seed(team_base);
  auto select = [&](commands::CoordinatorSelection chosen) {
    return commands::select_coordinator(s(), "cmd-sel", {1, 1}, chosen);
  };
  auto without = [&](std::vector<std::string> team) {
    return commands::start_without_coordinator(s(), "cmd-wc", 1, team, lab_state::ControlMode::Fine);
  };
  std::vector<std::string> seventeen_unknown = ids(16);
  seventeen_unknown.push_back("nobody");
  expect_refusals({
      // Existence first for a selection, the count first without a coordinator.
      {"unknown instance, 17 executors", [&] { return select(selection("nobody", ids(17))); }, Kind::NotFound},
      {"17 executors, one unknown", [&] { return select(selection("inst-c", seventeen_unknown)); }, Kind::NotFound},
      {"17 executors", [&] { return select(selection("inst-c", ids(17))); }, Kind::InvalidInput},
      {"an executor twice", [&] { return select(selection("inst-c", {"inst-w", "inst-w"})); }, Kind::InvalidInput},
      {"without: 17 executors, one unknown", [&] { return without(seventeen_unknown); }, Kind::InvalidInput},
      {"without: an executor twice", [&] { return without({"inst-w", "inst-w"}); }, Kind::InvalidInput},
      {"without: an unknown executor", [&] { return without({"nobody"}); }, Kind::NotFound},
  });
}

TEST_F(EngineChangesTest, SelectionChecksOneVersionAndStoresTheCallers) {
  seed(team_base);
  // The operation wrote a command of its own since the caller read version 1.
  seed([](lab_state::LabState&) {});
  auto select = [&](store::CommandVersions versions) {
    return commands::select_coordinator(s(), "cmd-sel", versions, selection("inst-w", {}));
  };
  expect_refusals({{"the caller's version checked", [&] { return select({1, 1}); }, Kind::VersionConflict}});
  auto done = select({2, 1});
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(done->replayed);
  EXPECT_EQ(request("cmd-sel"), R"([1,["inst-w",[],"fine"]])");
  EXPECT_EQ(state().version, 3u);
  // The caller's retry reads the state anew: still a replay.
  auto again = select({3, 1});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->replayed);
  expect_refusals({{"another caller's version", [&] { return select({3, 0}); }, Kind::IdempotencyConflict}});
}

// A fresh document is authorized already; the grant matters for an older or
// hand-written one whose authorization is blank.
TEST_F(EngineChangesTest, OnlyABlankAuthorizationIsGranted) {
  struct Row {
    const char* name;
    std::function<void(lab_state::ModelAuthorization&)> edit;
    bool granted;
  };
  int n = 0;
  for (const Row& row : std::vector<Row>{
           {"blank", [](auto&) {}, true},
           {"a turn was used", [](auto& a) { a.used_turns = 1; }, false},
           {"a turn limit was set", [](auto& a) { a.max_turns = 5; }, false},
           {"configured by the user", [](auto& a) { a.configured = true; }, false},
       }) {
    SCOPED_TRACE(row.name);
    for (bool with_coordinator : {true, false}) {
      open("grant-" + std::to_string(++n) + ".sqlite");
      seed([&](lab_state::LabState& st) {
        team_base(st);
        st.authorization = lab_state::ModelAuthorization{};
        row.edit(st.authorization);
      });
      auto done = with_coordinator
                      ? commands::select_coordinator(s(), "cmd", {1, 1}, selection("inst-w", {}))
                      : commands::start_without_coordinator(s(), "cmd", 1, {}, lab_state::ControlMode::Fine);
      ASSERT_TRUE(done.has_value());
      const lab_state::ModelAuthorization authorization = state().authorization;
      EXPECT_TRUE(authorization.configured);
      EXPECT_EQ(authorization.native_config, row.granted);
      EXPECT_EQ(authorization.model_calls, row.granted);
    }
  }
}

TEST_F(EngineChangesTest, SelectionNoticeIsWrittenInTheCommandsTransaction) {
  seed(team_base);
  const store::InTransaction notice = [](store::CollaborationStore& s) -> store::StoreResult<void> {
    lab_state::ChatMessage m = message("cmd-sel-coordinator-switch", lab_state::MessageRole::lab,
                                       lab_state::ChatMessageKind::status);
    m.delivery = lab_state::MessageDelivery::processed;
    store::StoredMessageReferences references;
    return store::insert_message(s, m, references);
  };
  ASSERT_TRUE(commands::select_coordinator(s(), "cmd-sel", {1, 1}, selection("nobody", {}), notice).error() ==
              Kind::NotFound);
  EXPECT_FALSE(*store::message_exists(s(), "cmd-sel-coordinator-switch"));
  ASSERT_TRUE(commands::select_coordinator(s(), "cmd-sel", {1, 1}, selection("inst-w", {}), notice).has_value());
  EXPECT_TRUE(*store::message_exists(s(), "cmd-sel-coordinator-switch"));
}

void marker_base(lab_state::LabState& state) {
  control_base(state);
  lab_state::RestartMarker marker;
  marker.instance_id = "inst-c";
  marker.revision = 1;
  marker.categories = {"fast_mode", "model"};
  marker.instance_change = true;
  marker.targets = {target("s0"), target("s1")};
  state.restart_markers.emplace("inst-c", marker);
  lab_state::RestartMarker native = marker;
  native.instance_id = "inst-w";
  native.native_config = true;
  native.instance_change = false;
  native.applied_version = 4;
  state.restart_markers.emplace("inst-w", native);
  state.worker_resumes.emplace("s5", lab_state::WorkerAssignment{"task-1", "r1", "inst-w", 1, "auth", "s5"});
  state.session_startup_failures.emplace("s6", lab_state::SessionStartupFailure{"a5", "old", std::nullopt});
}

TEST_F(EngineChangesTest, RestartMarkersAndSessionRecords) {
  const commands::DeferredRestarts deferred{{"service_tier", {target("s0")}},
                                            {"reasoning_effort", {target("s0"), target("s2", "a2")}}};
  const std::string deferred_text =
      R"({"reasoning_effort":[{"session_id":"s0","attempt_id":"a0","role":"coordinator"},)"
      R"({"session_id":"s2","attempt_id":"a2","role":"coordinator"}],)"
      R"("service_tier":[{"session_id":"s0","attempt_id":"a0","role":"coordinator"}]})";
  const lab_state::TurnError error{"auth", "需要登录或认证", "native", "login required"};
  run_rows(std::vector<CommandRow>{
      {"runtime settings taken live and deferred",
       [&](auto& s) { return commands::record_runtime_settings(s, "cmd-set", "inst-c", {"model"}, deferred); },
       "cmd-set-runtime-settings",
       R"([null,["inst-c",["model"],)" + deferred_text + "]]",
       [](const lab_state::LabState& st) {
         const lab_state::RestartMarker& m = st.restart_markers.at("inst-c");
         EXPECT_EQ(m.categories, (std::set<std::string>{"fast_mode", "reasoning_effort", "service_tier"}));
         EXPECT_EQ(m.revision, 2u);
         EXPECT_EQ(m.targets, (std::vector<lab_state::RestartTarget>{target("s0"), target("s1"), target("s2", "a2")}));
       }},
      {"settings taken live empty an instance marker",
       [](auto& s) { return commands::record_runtime_settings(s, "cmd-set", "inst-c", {"model", "fast_mode"}, {}); },
       "cmd-set-runtime-settings", R"([null,["inst-c",["fast_mode","model"],{}]])",
       [](const lab_state::LabState& st) { EXPECT_FALSE(st.restart_markers.contains("inst-c")); }},
      {"a native configuration marker keeps its categories",
       [&](auto& s) { return commands::record_runtime_settings(s, "cmd-set", "inst-w", {"model"}, deferred); },
       "cmd-set-runtime-settings",
       R"([null,["inst-w",["model"],)" + deferred_text + "]]",
       [](const lab_state::LabState& st) {
         const lab_state::RestartMarker& m = st.restart_markers.at("inst-w");
         EXPECT_TRUE(m.categories.contains("model"));
         EXPECT_TRUE(m.categories.contains("service_tier"));
         EXPECT_TRUE(m.instance_change);
         EXPECT_EQ(m.applied_version, 4u);
       }},
      {"worker resume started", [](auto& s) { return commands::forget_worker_resume(s, "a7", "s5"); },
       "a7-recovery-started", R"([null,"s5"])",
       [](const lab_state::LabState& st) { EXPECT_TRUE(st.worker_resumes.empty()); }},
      {"start-up failure with its report",
       [&](auto& s) { return commands::store_startup_failure(s, "s6", "a6", "auth_required", error); },
       "a6-startup-failure", R"([null,["s6","a6","auth_required"]])",
       [&](const lab_state::LabState& st) {
         EXPECT_EQ(st.session_startup_failures.at("s6"),
                   (lab_state::SessionStartupFailure{"a6", "auth_required", error}));
       }},
      {"start-up restored", [](auto& s) { return commands::clear_startup_failure(s, "s6", "a6"); },
       "a6-startup-restored", R"([null,"s6"])",
       [](const lab_state::LabState& st) { EXPECT_TRUE(st.session_startup_failures.empty()); }},
  }, marker_base);
}

TEST_F(EngineChangesTest, FreshIdCommandsOfMarkersAndProblems) {
  seed(marker_base);
  auto cleared = commands::clear_recycled_restart(s(), "inst-c", "s1");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(fresh_id(*cleared, "clear-recycled-restart-"));
  EXPECT_EQ(request(*cleared), R"([null,["inst-c","s1"]])");
  EXPECT_EQ(state().restart_markers.at("inst-c").targets, std::vector<lab_state::RestartTarget>{target("s0")});
  ASSERT_TRUE(commands::clear_recycled_restart(s(), "inst-c", "s0").has_value());
  EXPECT_FALSE(state().restart_markers.contains("inst-c"));
  // A native configuration marker is never shrunk this way.
  ASSERT_TRUE(commands::clear_recycled_restart(s(), "inst-w", "s0").has_value());
  EXPECT_EQ(state().restart_markers.at("inst-w").targets.size(), 2u);

  auto rejected = commands::mark_live_setting_restart(s(), "inst-x", target("s9"), {"model", "ultracode"});
  ASSERT_TRUE(rejected.has_value());
  EXPECT_TRUE(fresh_id(*rejected, "live-setting-rejected-"));
  EXPECT_EQ(request(*rejected), R"([null,["s9",["model","ultracode"]]])");
  ASSERT_TRUE(commands::mark_live_setting_restart(s(), "inst-x", target("s9"), {"fast_mode"}).has_value());
  const lab_state::LabState st = state();
  const lab_state::RestartMarker& m = st.restart_markers.at("inst-x");
  EXPECT_EQ(m.revision, st.version);
  EXPECT_EQ(m.categories, (std::set<std::string>{"fast_mode", "model", "ultracode"}));
  EXPECT_EQ(m.targets, std::vector<lab_state::RestartTarget>{target("s9")});
  EXPECT_TRUE(m.instance_change);
  EXPECT_FALSE(m.native_config);

  auto problem = commands::pause_for_problem(s(), "出错了");
  ASSERT_TRUE(problem.has_value());
  EXPECT_TRUE(fresh_id(*problem, "problem-"));
  EXPECT_EQ(request(*problem), R"([null,"出错了"])");
  EXPECT_EQ(state().control, lab_state::ControlState::Paused);
}

TEST_F(EngineChangesTest, MarkerRevisionNeverWraps) {
  lab_state::LabState st;
  st.version = std::numeric_limits<std::uint64_t>::max();
  commands::changes::mark_restart(st, "inst-c", {target("s0")}, {"model"});
  EXPECT_EQ(st.restart_markers.at("inst-c").revision, std::numeric_limits<std::uint64_t>::max());
  commands::changes::mark_restart(st, "inst-x", {}, {"model"});
  EXPECT_FALSE(st.restart_markers.contains("inst-x"));
}

}  // namespace
}  // namespace korvelin::collab::testing
