// Why the coordinator may not start, on real stores with the fake agent
// host: each launch blocker by its exact text and in its fixed order (the
// first that holds wins), and the wait reason the workbench shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/lifecycle/blockers.hpp"
#include "korvelin-collaboration/engine/lifecycle/launch.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/tests/engine_lifecycle_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::HostFailure;
using engine::Kind;
using testing::LifecycleFixture;
namespace lifecycle = engine::lifecycle;
namespace texts = engine::lifecycle::blocker_texts;
using Wait = lifecycle::CoordinatorWaitState;

constexpr std::string_view kLoginMessage = "原生 Agent 需要登录；请在原生工具中完成认证后重试。";

using testing::NoExactResumeHost;

class BlockersTest : public LifecycleFixture {
 public:
  std::optional<std::string> blocker() {
    auto found = lifecycle::coordinator_launch_blocker(e(), state());
    EXPECT_TRUE(found.has_value()) << found.error().code();
    return found.value_or(std::nullopt);
  }

  // A registered session whose only attempt failed to start: closed, bound,
  // without native identity. Answers its id.
  std::string failed_session() {
    host().open_failure = HostFailure{Kind::Unsupported, ""};
    EXPECT_FALSE(lifecycle::launch_coordinator(e(), std::nullopt, false).has_value());
    host().open_failure.reset();
    return *state().coordinator->session_id;
  }

  // A registered session with native identity whose attempt is closed.
  std::string identified_session() {
    std::string attempt;
    const std::string sid = lost_session(true, &attempt);
    close_attempt(sid, attempt);
    return sid;
  }
};

TEST_F(BlockersTest, EachBlockerByItsTextFirstOneWins) {
  struct Case {
    const char* name;
    std::function<void(BlockersTest&)> arrange;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing blocks a fresh launch", [](BlockersTest&) {}, std::nullopt},
      {"B1 before everything else",
       [](BlockersTest& t) {
         const std::string sid = t.failed_session();
         t.services().retries[sid] = json::Value{{"attempt", 2}, {"held", "等待原生握手"}};
         t.e().stopping = true;
       },
       "登记会话正在自动恢复（第 2/3 次），等待原因：等待原生握手。"},
      {"B1 without attempt and with a held value that is no text",
       [](BlockersTest& t) {
         const std::string sid = t.failed_session();
         t.services().retries[sid] = json::Value{{"held", 7}};
       },
       "登记会话正在自动恢复（第 null/3 次），等待原因：退避或原生握手。"},
      {"B2 before handoff and authorization",
       [](BlockersTest& t) {
         t.e().stopping = true;
         t.seed([](lab_state::LabState& s) {
           s.pending_handoff = handoff::PendingHandoff{};
           s.authorization.model_calls = false;
         });
       },
       std::string(texts::stopping)},
      {"B3 before authorization",
       [](BlockersTest& t) {
         t.seed([](lab_state::LabState& s) {
           s.pending_handoff = handoff::PendingHandoff{};
           s.authorization.native_config = false;
         });
       },
       std::string(texts::handoff_pending)},
      {"B4", [](BlockersTest& t) { t.seed([](lab_state::LabState& s) { s.authorization.model_calls = false; }); },
       std::string(texts::not_authorized)},
      {"B5",
       [](BlockersTest& t) { t.seed([](lab_state::LabState& s) { s.coordinator->instance_id = "inst-gone"; }); },
       std::string(texts::instance_missing)},
      {"B6 without the host's message", [](BlockersTest& t) { t.host().readiness = {"missing", ""}; },
       std::string(texts::instance_unavailable)},
      {"B6 is the host's message when it sends one",
       [](BlockersTest& t) { t.host().readiness = {"requires_authorization", "请先登录。"}; }, "请先登录。"},
      {"B7", [](BlockersTest& t) { t.host().capable = false; }, std::string(texts::mode_unsupported)},
      {"B8 for the failure of the current attempt",
       [](BlockersTest& t) {
         const std::string sid = t.failed_session();
         const std::string attempt = t.host().open_requests.back().attempt_id;
         t.seed([&](lab_state::LabState& s) {
           s.session_startup_failures[sid] = lab_state::SessionStartupFailure{attempt, "acp_auth_required", {}};
         });
       },
       std::string(kLoginMessage) + std::string(texts::startup_failure_advice)},
      {"a startup failure of an earlier attempt does not block",
       [](BlockersTest& t) {
         const std::string sid = t.failed_session();
         t.seed([&](lab_state::LabState& s) {
           s.session_startup_failures[sid] = lab_state::SessionStartupFailure{"attempt-old", "acp_auth_required", {}};
         });
       },
       std::nullopt},
      {"B9",
       [](BlockersTest& t) {
         t.identified_session();
         t.e().native_host = std::make_unique<NoExactResumeHost>();
       },
       std::string(texts::no_exact_resume)},
      {"B10 is the message of the resume check's kind",
       [](BlockersTest& t) {
         t.identified_session();
         t.host().resume_error = Kind::ResumeModelChanged;
       },
       std::string(Kind(Kind::ResumeModelChanged).message())},
      {"an identified closed session resumes", [](BlockersTest& t) { t.identified_session(); }, std::nullopt},
      {"B11 from the exact-resume blocker",
       [](BlockersTest& t) {
         ASSERT_TRUE(lifecycle::launch_coordinator(t.e(), std::nullopt, false).has_value());
         t.e().live_sessions.clear();  // the attempt is still starting
       },
       std::string(texts::unchecked_outcome)},
      {"B11 from a recovery item",
       [](BlockersTest& t) { t.services().recovery_items.insert(t.failed_session()); },
       std::string(texts::unchecked_outcome)},
      {"B12 for a session that started",
       [](BlockersTest& t) {
         const std::string sid = t.failed_session();
         engine::LiveSession& live = t.e().live_sessions[sid];
         live.native_started = true;
         live.process_closed = true;
       },
       std::string(texts::identity_unconfirmed)},
      {"a session that never started passes to the configuration", [](BlockersTest& t) { t.failed_session(); },
       std::nullopt},
      {"B13",
       [](BlockersTest& t) {
         t.failed_session();
         t.services().confirmed = false;
       },
       std::string(texts::source_changed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seed_coordinator();
    c.arrange(*this);
    EXPECT_EQ(blocker(), c.expected);
  }
}

TEST_F(BlockersTest, NoCoordinatorNoBlockerNoWaitReason) {
  EXPECT_EQ(blocker(), std::nullopt);
  auto reason = lifecycle::coordinator_wait_reason(e());
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(*reason, std::nullopt);
}

TEST_F(BlockersTest, WaitReasons) {
  using lifecycle::CoordinatorWaitReason;
  struct Case {
    const char* name;
    std::function<std::string(BlockersTest&)> arrange;  // answers the session id shown
    Wait state;
    std::optional<std::string> reason;
    bool native_confirmed = false;
  };
  auto live = [](BlockersTest& t) -> engine::LiveSession& {
    EXPECT_TRUE(lifecycle::launch_coordinator(t.e(), std::nullopt, false).has_value());
    return t.e().live_sessions.begin()->second;
  };
  const std::vector<Case> cases = {
      {"W4 when nothing runs", [](BlockersTest&) { return std::string(); }, Wait::NotStarted,
       std::string(texts::not_running)},
      {"a blocker is the reason",
       [](BlockersTest& t) {
         t.seed([](lab_state::LabState& s) { s.authorization.model_calls = false; });
         return std::string();
       },
       Wait::NotStarted, std::string(texts::not_authorized)},
      {"a failed automatic start of this version",
       [](BlockersTest& t) {
         t.e().coordinator_start_failure = {std::string("自动启动主控未成功：x"), t.state().version};
         return std::string();
       },
       Wait::NotStarted, "自动启动主控未成功：x"},
      {"a failed automatic start of an older version",
       [](BlockersTest& t) {
         t.e().coordinator_start_failure = {std::string("自动启动主控未成功：x"), t.state().version - 1};
         return std::string();
       },
       Wait::NotStarted, std::string(texts::not_running)},
      {"starting", [&](BlockersTest& t) { live(t); return t.e().live_sessions.begin()->first; }, Wait::Starting,
       std::nullopt},
      {"ready and paused: W1",
       [&](BlockersTest& t) {
         live(t).native_started = true;
         t.seed([](lab_state::LabState& s) { s.control = lab_state::ControlState::Paused; });
         return t.e().live_sessions.begin()->first;
       },
       Wait::Ready, std::string(texts::paused)},
      {"running while paused",
       [&](BlockersTest& t) {
         engine::LiveSession& session = live(t);
         session.native_started = true;
         session.native_confirmed = true;
         session.active_turn = "turn-1";
         t.seed([](lab_state::LabState& s) { s.control = lab_state::ControlState::Paused; });
         return t.e().live_sessions.begin()->first;
       },
       Wait::Running, std::nullopt, true},
      {"stopping", [&](BlockersTest& t) { live(t).ending = true; return t.e().live_sessions.begin()->first; },
       Wait::Stopping, std::nullopt},
      {"W3",
       [&](BlockersTest& t) {
         live(t).outcome_unconfirmed = true;
         return t.e().live_sessions.begin()->first;
       },
       Wait::NeedsAttention, std::string(texts::process_unchecked)},
      {"W2 even while a resume retry exists",
       [&](BlockersTest& t) {
         engine::LiveSession& session = live(t);
         session.outcome_unconfirmed = true;
         const std::string sid = t.e().live_sessions.begin()->first;
         const std::string attempt = session.attempt_id;
         t.services().retries[sid] = json::Value{{"attempt", 1}};
         t.seed([&](lab_state::LabState& s) {
           s.session_startup_failures[sid] = lab_state::SessionStartupFailure{attempt, "acp_auth_required", {}};
         });
         return sid;
       },
       Wait::NeedsAttention, std::string(kLoginMessage) + std::string(texts::live_failure_advice)},
      {"restarting under a resume retry",
       [&](BlockersTest& t) {
         live(t);
         const std::string sid = t.e().live_sessions.begin()->first;
         t.services().retries[sid] = json::Value{{"attempt", 1}, {"held", "退避"}};
         return sid;
       },
       Wait::Restarting, "登记会话正在自动恢复（第 1/3 次），等待原因：退避。"},
      {"restarting as the new attempt of a restart",
       [&](BlockersTest& t) {
         engine::LiveSession& session = live(t);
         const std::string attempt = session.attempt_id;
         t.seed([&](lab_state::LabState& s) {
           lab_state::RestartRequest request;
           request.command_id = "restart-1";
           request.instance_id = "inst-c";
           request.state = lab_state::RestartState::Restarting;
           request.new_attempt_id = attempt;
           s.restarts["inst-c"] = request;
         });
         return t.e().live_sessions.begin()->first;
       },
       Wait::Restarting, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seed_coordinator();
    const std::string sid = c.arrange(*this);
    auto reason = lifecycle::coordinator_wait_reason(e());
    ASSERT_TRUE(reason.has_value()) << reason.error().code();
    ASSERT_TRUE(reason->has_value());
    const CoordinatorWaitReason expected{c.state, c.reason, sid.empty() ? std::nullopt : std::optional(sid),
                                         c.native_confirmed};
    EXPECT_EQ(**reason, expected);
  }
}

TEST_F(BlockersTest, WaitReasonJsonForm) {
  const lifecycle::CoordinatorWaitReason reason{Wait::NeedsAttention, std::nullopt, std::string("session-1"), true};
  EXPECT_EQ(json::to_text(reason),
            R"({"state":"needs_attention","reason":null,"session_id":"session-1","native_confirmed":true})");
  const lifecycle::CoordinatorWaitReason waiting{Wait::NotStarted, std::string("主控进程未运行"), std::nullopt, false};
  EXPECT_EQ(json::to_text(waiting),
            R"({"state":"not_started","reason":"主控进程未运行","session_id":null,"native_confirmed":false})");
}

}  // namespace
}  // namespace korvelin::collab
