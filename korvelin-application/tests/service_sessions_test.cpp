// Session commands and feedback routes through the application service.
#include "korvelin-application/service/feedback_routes.hpp"
#include "korvelin-application/service/outbox_delivery.hpp"
#include "korvelin-application/service/session_commands.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

namespace sc = session_command;
using sqlite::OutboxState;

// A session of coord-1 (no run), "s1" with creation attempt "a1".
SessionIntent intent() {
  return SessionIntent{std::string(kProject), "coord-1", "codex", "1.0", "/state/s1", "a1", std::nullopt};
}
SessionIdentity identity() {
  return SessionIdentity{std::string(kProject), "s1", "coord-1", "codex", "/state/s1", "native-1"};
}

class SessionServiceTest : public ServiceTest {
 protected:
  Result<session::SessionCommandOutcome> command(std::string id, std::optional<std::uint64_t> expected,
                                                 SessionCommand change, std::string_view key = kDispatcher) {
    return session::execute_command(service(), key, {std::move(id), "s1", expected, std::move(change)});
  }
  // Prepared, started and confirmed: attempt a1 active.
  void live_session() {
    ASSERT_TRUE(ok(command("s-prepare", 0, sc::Prepare{intent()})));
    ASSERT_TRUE(ok(command("s-begin", 1, sc::BeginCreation{})));
    ASSERT_TRUE(ok(command("s-confirm", std::nullopt, sc::ConfirmCreated{identity(), "a1", "1.0"})));
  }
};

TEST_F(SessionServiceTest, CommandsAreJournalledAndReplayed) {
  const auto prepared = command("s-prepare", 0, sc::Prepare{intent()});
  ASSERT_TRUE(ok(prepared));
  EXPECT_EQ(prepared->record.version, 1u);
  EXPECT_FALSE(prepared->replayed);
  ASSERT_TRUE(ok(command("s-begin", 1, sc::BeginCreation{})));
  // The first result, whatever happened since.
  const auto again = command("s-prepare", 0, sc::Prepare{intent()});
  ASSERT_TRUE(ok(again));
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->record, prepared->record);
  EXPECT_EQ(error_of(command("s-prepare", 0, sc::BeginCreation{})), "IdempotencyConflict");
  EXPECT_EQ(error_of(command("s-begin-2", 1, sc::BeginCreation{})), "VersionConflict");
}

TEST_F(SessionServiceTest, RequestsAreCheckedBeforeTheStore) {
  struct Row {
    const char* name;
    std::optional<std::uint64_t> expected;
    SessionCommand change;
    std::string_view key;
    const char* error;
  };
  const Row rows[] = {
      {"prepare without version", std::nullopt, sc::Prepare{intent()}, kDispatcher, "InvalidInput"},
      {"close with a version", 1, sc::CloseAttempt{"a1", "done"}, kDispatcher, "InvalidInput"},
      {"not the dispatcher", 0, sc::Prepare{intent()}, kUser, "Forbidden"},
      {"a coordinator", 0, sc::Prepare{intent()}, kCoordinator, "Forbidden"},
  };
  for (const Row& row : rows) EXPECT_EQ(error_of(command("s-1", row.expected, row.change, row.key)), row.error) << row.name;
  EXPECT_EQ(error_of(session::execute_command(service(), kDispatcher, {"s 1", "s1", 0, sc::Prepare{intent()}})),
            "InvalidInput");
  EXPECT_EQ(count("session_commands"), 0);
}

TEST_F(SessionServiceTest, DuringAHandoffOnlyStartsAreRefused) {
  live_session();
  handoff_->store(true);
  EXPECT_EQ(error_of(command("s-retry", 3, sc::RetryCreation{"a2", "1.0"})), "PolicyDenied");
  EXPECT_TRUE(ok(command("s-observe", std::nullopt, sc::Observe{"a1", "note", "seen"})));
  EXPECT_TRUE(ok(command("s-interrupt", std::nullopt, sc::MarkInterrupted{"a1", "lost"})));
}

TEST_F(SessionServiceTest, FindsOnlyTheClosingCommandOfAnAttempt) {
  live_session();
  ASSERT_TRUE(ok(command("s-interrupt", std::nullopt, sc::MarkInterrupted{"a1", "lost"})));
  ASSERT_TRUE(ok(command("s-close", std::nullopt, sc::CloseAttempt{"a1", "process gone"})));
  auto found = session::find_command(service(), "s-interrupt", "s1", "a1");
  ASSERT_TRUE(ok(found));
  EXPECT_EQ(*found, std::nullopt);
  found = session::find_command(service(), "s-close", "s1", "a1");
  ASSERT_TRUE(ok(found));
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->attempts.back().state, SessionState::Closed);
  EXPECT_EQ(error_of(session::find_command(service(), " ", "s1", "a1")), "InvalidInput");
}

// A Feedback message for coord-1, claimed, and coord-1's live session.
class FeedbackRouteTest : public SessionServiceTest {
 protected:
  void SetUp() override {
    SessionServiceTest::SetUp();
    dispatched();
    live_session();
    registry_->register_principal("session-a1", principal(role::SessionRuntime{"s1", "a1", "coord-1"}));
    const auto delivered = run("f-delivery", std::nullopt, fact(fk::Delivery{}), kRuntime);
    ASSERT_TRUE(ok(delivered));
    feedback_ = static_cast<std::int64_t>(delivered->outbox_ids.at(0));
    auto claimed = outbox::claim_message(service(), kDispatcher, feedback_, "claim-1", 1000, 60000);
    ASSERT_TRUE(ok(claimed));
    claim_ = *claimed;
  }
  Result<void> bind(std::string turn = "turn-1", std::string attempt = "a1") {
    return bind_feedback_route(service(), kDispatcher, claim_, {"s1", std::move(attempt), std::move(turn)});
  }
  Result<void> write() {
    auto writing = outbox::begin_writing(service(), kDispatcher, claim_, 2000);
    if (!writing) return std::unexpected(writing.error());
    return {};
  }
  OutboxState state() {
    auto row = sqlite::read_outbox_message(c(), feedback_);
    EXPECT_TRUE(ok(row));
    return row ? row->state : OutboxState::queued;
  }

  std::int64_t feedback_ = 0;
  sqlite::DeliveryClaim claim_;
};

TEST_F(FeedbackRouteTest, BindingIsIdempotentPerAttempt) {
  EXPECT_EQ(error_of(bind("turn-1", "a0")), "BindingMismatch");
  EXPECT_EQ(error_of(bind_feedback_route(service(), kDispatcher, claim_, {"s9", "a1", "turn-1"})), "NotFound");
  EXPECT_EQ(error_of(bind_feedback_route(service(), kUser, claim_, {"s1", "a1", "turn-1"})), "Forbidden");
  ASSERT_TRUE(ok(bind()));
  EXPECT_TRUE(ok(bind()));
  EXPECT_EQ(error_of(bind("turn-2")), "IdempotencyConflict");
  ASSERT_TRUE(ok(write()));
  EXPECT_EQ(error_of(bind()), "InvalidTransition");  // no longer just claimed
}

TEST_F(FeedbackRouteTest, AnExecuteMessageHasNoRoute) {
  auto execute = c().query_one<std::int64_t>("SELECT id FROM outbox WHERE kind='Execute'");
  ASSERT_TRUE(execute.has_value());
  auto claimed = outbox::claim_message(service(), kDispatcher, *execute, "claim-2", 1000, 60000);
  ASSERT_TRUE(ok(claimed));
  EXPECT_EQ(error_of(bind_feedback_route(service(), kDispatcher, *claimed, {"s1", "a1", "turn-1"})),
            "InvalidTransition");
}

TEST_F(FeedbackRouteTest, AcknowledgementConfirmsTheDelivery) {
  ASSERT_TRUE(ok(bind()));
  EXPECT_EQ(error_of(acknowledge_feedback_route(service(), "session-a1", claim_, "turn-1")), "InvalidTransition");
  ASSERT_TRUE(ok(write()));
  EXPECT_EQ(error_of(acknowledge_feedback_route(service(), kDispatcher, claim_, "turn-1")), "Forbidden");
  EXPECT_EQ(error_of(acknowledge_feedback_route(service(), "session-a1", claim_, "turn-2")), "BindingMismatch");
  ASSERT_TRUE(ok(acknowledge_feedback_route(service(), "session-a1", claim_, "turn-1")));
  EXPECT_EQ(state(), OutboxState::confirmed);
  EXPECT_TRUE(ok(acknowledge_feedback_route(service(), "session-a1", claim_, "turn-1")));
  // Acknowledged: a rejection comes too late.
  EXPECT_EQ(error_of(reject_feedback_route(service(), kDispatcher, feedback_, {"s1", "a1", "turn-1"},
                                           "codex_turn_start_rejected")),
            "InvalidTransition");
  EXPECT_EQ(state(), OutboxState::confirmed);
}

TEST_F(FeedbackRouteTest, ARejectedTurnSendsTheMessageBack) {
  const FeedbackRoute route{"s1", "a1", "turn-1"};
  EXPECT_EQ(error_of(reject_feedback_route(service(), kDispatcher, feedback_, route, "pi_prompt_rejected")),
            "BindingMismatch");  // never bound
  ASSERT_TRUE(ok(bind()));
  ASSERT_TRUE(ok(write()));
  EXPECT_EQ(error_of(reject_feedback_route(service(), kDispatcher, feedback_, route, "Pi_prompt_rejected")),
            "InvalidInput");
  auto rejected = reject_feedback_route(service(), kDispatcher, feedback_, route, "pi_prompt_rejected");
  ASSERT_TRUE(ok(rejected));
  EXPECT_TRUE(*rejected);
  EXPECT_EQ(state(), OutboxState::queued);
  rejected = reject_feedback_route(service(), kDispatcher, feedback_, route, "pi_prompt_rejected");
  ASSERT_TRUE(ok(rejected));
  EXPECT_FALSE(*rejected);
  EXPECT_EQ(error_of(reject_feedback_route(service(), kDispatcher, feedback_, route, "codex_turn_start_rejected")),
            "IdempotencyConflict");
  // The next attempt is a new claim with a new number.
  const auto next = outbox::claim_message(service(), kDispatcher, feedback_, "claim-3", 3000, 60000);
  ASSERT_TRUE(ok(next));
  EXPECT_EQ(next->number, 2);
}

}  // namespace
}  // namespace korvelin::application::testing
