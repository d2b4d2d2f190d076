// The exact-resume blocker of the coordinator's registered session and the
// user's recovery confirmation, on real stores with the fake agent host.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/lifecycle/launch.hpp"
#include "korvelin-collaboration/engine/recovery_confirmation.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/store/chat_turns.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/tests/engine_lifecycle_fixture.hpp"
#include "korvelin-collaboration/tests/store_chat_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::ExactResumeBlocker;
using engine::Kind;
using testing::LifecycleFixture;
namespace texts = engine::recovery_texts;

using testing::NoExactResumeHost;

class RecoveryTest : public LifecycleFixture {
 public:
  void open_tool_call(const std::string& sid, const std::string& id = "mcp-1") {
    seed([&](lab_state::LabState& s) {
      application::Approval approval{id, std::nullopt, "inst-c", "mcp_call", "call a tool",
                                     json::Value{{"session", sid}, {"mcp_state", "claimed"}}, true};
      s.approvals[id] = approval;
    });
  }
  // An active turn of the session, taking a queued user message.
  void open_turn(const std::string& sid, const std::string& attempt, const std::string& turn_id) {
    lab_state::ChatMessage message;
    message.id = "input-" + turn_id;
    message.text = "continue";
    message.recipient = "inst-c";
    store::StoredMessageReferences references;
    ASSERT_TRUE(store::append_message_tx(*e().collab, message, references).has_value());
    lab_state::ChatTurn turn;
    turn.id = turn_id;
    turn.instance_id = "inst-c";
    turn.session_id = sid;
    turn.attempt_id = attempt;
    turn.role = lab_state::MessageRole::coordinator;
    turn.state = lab_state::ChatTurnState::writing;
    turn.messages = {message.id};
    testing::FakeTurnServices turns;
    auto started = store::start_turn(*e().collab, turns, turn);
    ASSERT_TRUE(started.has_value()) << started.error().code();
  }
  std::optional<ExactResumeBlocker> blocker() {
    auto found = engine::exact_resume_blocker(e());
    EXPECT_TRUE(found.has_value()) << found.error().code();
    return found.value_or(std::nullopt);
  }
  std::expected<void, Kind> recover(const std::string& sid, std::string id = "rec-1") {
    return engine::recover(e(), id, state().version, sid, true, true);
  }

  std::string attempt_;
};

TEST_F(RecoveryTest, NoBlockerWithoutARegisteredSessionOrWhileItIsLive) {
  EXPECT_EQ(blocker(), std::nullopt);
  seed_coordinator();
  EXPECT_EQ(blocker(), std::nullopt);
  ASSERT_TRUE(engine::lifecycle::launch_coordinator(e(), std::nullopt, false).has_value());
  EXPECT_EQ(blocker(), std::nullopt);  // live, whatever its attempt says
  auto refused = recover(*state().coordinator->session_id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Kind::InvalidTransition);
}

TEST_F(RecoveryTest, BlockerByWhatRemainsUnchecked) {
  struct Case {
    const char* name;
    std::function<void(RecoveryTest&)> arrange;
    std::optional<std::string_view> message;
    bool confirmable = false;
  };
  const std::vector<Case> cases = {
      {"closed attempt, nothing open", [](RecoveryTest& t) {
         const std::string sid = t.lost_session(true, &t.attempt_);
         t.close_attempt(sid, t.attempt_);
       }, std::nullopt},
      {"closed attempt with an open tool call", [](RecoveryTest& t) {
         const std::string sid = t.lost_session(true, &t.attempt_);
         t.close_attempt(sid, t.attempt_);
         t.open_tool_call(sid);
       }, texts::open_tool_call, true},
      {"unclosed attempt", [](RecoveryTest& t) { t.lost_session(true, &t.attempt_); }, texts::unchecked, true},
      {"native identity unconfirmed", [](RecoveryTest& t) { t.lost_session(false, &t.attempt_); },
       texts::identity_unconfirmed},
      {"no exact resume, even with an open tool call", [](RecoveryTest& t) {
         t.open_tool_call(t.lost_session(true, &t.attempt_));
         t.e().native_host = std::make_unique<NoExactResumeHost>();
       }, texts::cannot_resume_exactly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seed_coordinator();
    c.arrange(*this);
    const auto found = blocker();
    if (!c.message) {
      EXPECT_EQ(found, std::nullopt);
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (ExactResumeBlocker{*state().coordinator->session_id, std::string(*c.message), c.confirmable}));
    if (!c.confirmable) {
      auto refused = recover(found->session_id);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), Kind::InvalidTransition);
    }
  }
}

TEST_F(RecoveryTest, AnOpenTurnOfAClosedAttemptBlocksUntilRecovered) {
  seed_coordinator();
  const std::string sid = lost_session(true, &attempt_);
  open_turn(sid, attempt_, "turn-1");
  open_turn("session-other", "attempt-other", "turn-2");
  close_attempt(sid, attempt_);
  EXPECT_EQ(blocker(), (ExactResumeBlocker{sid, std::string(texts::unchecked), true}));

  ASSERT_TRUE(recover(sid).has_value());
  EXPECT_EQ(state().recovery_confirmations.at("rec-1").turns, std::vector<std::string>{"turn-1"});
  EXPECT_EQ(services().count("abandon_turn turn-1"), 1u);
  EXPECT_EQ(services().count("mark_permissions_ended turn-1"), 1u);
  EXPECT_EQ(services().count("abandon_turn turn-2"), 0u);
  EXPECT_EQ(services().count("carry_turn_sources rec-1-handoff turn-1"), 1u);
}

TEST_F(RecoveryTest, RecoverClosesTheOldAttemptAndPostsOnce) {
  seed_coordinator();
  const std::string sid = lost_session(true, &attempt_);
  open_tool_call(sid);
  open_tool_call("session-other", "mcp-2");
  seed([](lab_state::LabState& s) { s.control = lab_state::ControlState::Paused; });
  ASSERT_TRUE(recover(sid).has_value());

  const lab_state::LabState after = state();
  EXPECT_EQ(after.recovery_confirmations.at("rec-1"), (lab_state::RecoveryConfirmation{sid, attempt_, {}}));
  EXPECT_EQ(after.control, lab_state::ControlState::Active);
  EXPECT_EQ(after.approvals.at("mcp-1").payload["mcp_state"], "outcome_unknown");
  EXPECT_EQ(after.approvals.at("mcp-2").payload["mcp_state"], "claimed");
  const auto record = session_record(sid);
  EXPECT_EQ(record->attempts.back().state, application::SessionState::Closed);
  EXPECT_EQ(record->attempts.back().closure_evidence, std::string(texts::close_evidence));
  EXPECT_EQ(session_commands().back(), "rec-1-close");
  auto message = store::read_message(*e().collab, "rec-1-handoff");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->text, texts::recovered);
  EXPECT_EQ(message->author, lab_state::MessageRole::lab);
  EXPECT_EQ(services().count("record_resume_retry_state " + sid + " 用户明确确认恢复"), 1u);
  EXPECT_EQ(services().count("abandon_queued_coordinator_retries"), 1u);
  EXPECT_EQ(services().count("carry_turn_sources rec-1-handoff"), 1u);
  EXPECT_EQ(blocker(), std::nullopt);

  // The same command again replays and redoes the steps after it under the
  // same ids.
  ASSERT_TRUE(engine::recover(e(), "rec-1", after.version - 1, sid, true, true).has_value());
  EXPECT_EQ(services().count("abandon_queued_coordinator_retries"), 2u);
  EXPECT_EQ(state().version, after.version);
}

TEST_F(RecoveryTest, RecoverRefusals) {
  struct Case {
    const char* name;
    std::function<std::expected<void, Kind>(RecoveryTest&, const std::string&)> act;
    Kind expected;
  };
  const std::vector<Case> cases = {
      {"a confirmation missing",
       [](RecoveryTest& t, const std::string& sid) {
         return engine::recover(t.e(), "rec-1", t.state().version, sid, true, false);
       },
       Kind::InvalidInput},
      {"another session", [](RecoveryTest& t, const std::string&) { return t.recover("session-other"); },
       Kind::NotFound},
      {"not authorized",
       [](RecoveryTest& t, const std::string& sid) {
         t.seed([](auto& s) { s.authorization.model_calls = false; });
         return t.recover(sid);
       },
       Kind::AuthorizationRequired},
      {"turns spent",
       [](RecoveryTest& t, const std::string& sid) {
         t.seed([](auto& s) {
           s.authorization.max_turns = 3;
           s.authorization.used_turns = 3;
         });
         return t.recover(sid);
       },
       Kind::BudgetExhausted},
      {"reported budget spent",
       [](RecoveryTest& t, const std::string& sid) {
         t.seed([](auto& s) { s.authorization.reported_budget.tokens = 5; });
         t.services().findings = {1};
         return t.recover(sid);
       },
       Kind::ReportedBudgetExhausted},
      {"usage unknown",
       [](RecoveryTest& t, const std::string& sid) {
         t.seed([](auto& s) { s.authorization.reported_budget.tokens = 5; });
         t.services().findings = {1, 2};
         return t.recover(sid);
       },
       Kind::BudgetUsageUnknown},
      {"stale version",
       [](RecoveryTest& t, const std::string& sid) {
         return engine::recover(t.e(), "rec-1", t.state().version - 1, sid, true, true);
       },
       Kind::VersionConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seed_coordinator();
    const std::string sid = lost_session(true, &attempt_);
    const std::uint64_t version = state().version;
    auto refused = c.act(*this, sid);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.expected);
    EXPECT_TRUE(state().recovery_confirmations.empty());
    EXPECT_LE(state().version, version + 1);
  }
}

}  // namespace
}  // namespace korvelin::collab
