// Outbox delivery through the application service, times passed in.
#include <array>

#include "korvelin-application/service/outbox_delivery.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

using outbox::DeliveryClaim;
using sqlite::OutboxState;
namespace receipt = write_receipt;

class OutboxDeliveryTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    dispatched();
    auto execute = c().query_one<std::int64_t>("SELECT id FROM outbox WHERE kind='Execute'");
    ASSERT_TRUE(execute.has_value());
    execute_ = *execute;
  }
  Result<DeliveryClaim> claim(std::string token, std::int64_t now = 1000, std::int64_t lease = 60000,
                              std::optional<std::int64_t> id = std::nullopt) {
    return outbox::claim_message(service(), kDispatcher, id.value_or(execute_), std::move(token), now, lease);
  }
  std::string attempt_state(std::int64_t number, std::optional<std::int64_t> id = std::nullopt) {
    auto state = c().query_one<std::string>("SELECT state FROM delivery_attempts WHERE message_id=?1 AND number=?2",
                                            id.value_or(execute_), number);
    return state ? *state : "none";
  }
  OutboxState state(std::optional<std::int64_t> id = std::nullopt) {
    auto row = sqlite::read_outbox_message(c(), id.value_or(execute_));
    EXPECT_TRUE(ok(row));
    return row ? row->state : OutboxState::queued;
  }
  // A Feedback message of run r1 (recorded as a fact).
  std::int64_t feedback() {
    auto result = run("f-delivery", std::nullopt, fact(fk::Delivery{}), kRuntime);
    EXPECT_TRUE(ok(result));
    return result ? static_cast<std::int64_t>(result->outbox_ids.at(0)) : 0;
  }

  std::int64_t execute_ = 0;
};

TEST_F(OutboxDeliveryTest, ClaimWriteConfirm) {
  const auto claimed = claim("claim-1");
  ASSERT_TRUE(ok(claimed));
  EXPECT_EQ(*claimed, (DeliveryClaim{"claim-1", execute_, 1, 61000}));
  EXPECT_EQ(state(), OutboxState::claimed);

  const auto writing = outbox::begin_writing(service(), kDispatcher, *claimed, 2000);
  ASSERT_TRUE(ok(writing));
  EXPECT_EQ(writing->message.kind, OutboundKind::Execute);
  EXPECT_EQ(state(), OutboxState::writing);

  const auto written = outbox::record_write_outcome(service(), *writing, receipt::Written{120});
  ASSERT_TRUE(ok(written));
  EXPECT_EQ(written->state, OutboxState::written);
  EXPECT_EQ(attempt_state(1), "written");
  // The same receipt again is a repeat; any other is a conflict.
  const auto repeated = outbox::record_write_outcome(service(), *writing, receipt::Written{120});
  ASSERT_TRUE(ok(repeated));
  EXPECT_EQ(*repeated, *written);
  EXPECT_EQ(error_of(outbox::record_write_outcome(service(), *writing, receipt::Written{121})), "IdempotencyConflict");
  EXPECT_EQ(error_of(outbox::record_write_outcome(service(), *writing, receipt::NotWritten{})), "IdempotencyConflict");

  // Only the run's own runtime confirms a message addressed to its instance.
  registry_->register_principal("runtime-r2", principal(role::Runtime{"t1", "r2", "w1"}));
  EXPECT_EQ(error_of(outbox::confirm_delivery(service(), kUser, *claimed)), "Forbidden");
  EXPECT_EQ(error_of(outbox::confirm_delivery(service(), "runtime-r2", *claimed)), "Forbidden");
  EXPECT_EQ(error_of(outbox::confirm_delivery(service(), kDispatcher, *claimed)), "Forbidden");
  ASSERT_TRUE(ok(outbox::confirm_delivery(service(), kRuntime, *claimed)));
  EXPECT_EQ(state(), OutboxState::confirmed);
  EXPECT_EQ(attempt_state(1), "confirmed");
  EXPECT_TRUE(ok(outbox::confirm_delivery(service(), kRuntime, *claimed)));
}

TEST_F(OutboxDeliveryTest, ClaimsAreRefusedForCause) {
  const std::int64_t other = feedback();
  ASSERT_TRUE(ok(claim("claim-1")));
  struct Row {
    const char* name;
    std::string token;
    std::int64_t now;
    std::int64_t lease;
    std::int64_t id;
    std::string_view key;
    const char* error;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const Row rows[] = {
      {"token with a space", "claim 2", 1000, 60000, other, kDispatcher, "InvalidInput"},
      {"lease of 0", "claim-2", 1000, 0, other, kDispatcher, "InvalidInput"},
      {"lease end past the range", "claim-2", max - 10, 60000, other, kDispatcher, "InvalidInput"},
      {"lease end before 1970", "claim-2", -70000, 60000, other, kDispatcher, "InvalidInput"},
      {"not the dispatcher", "claim-2", 1000, 60000, other, kCoordinator, "Forbidden"},
      {"unknown message", "claim-2", 1000, 60000, 999, kDispatcher, "NotFound"},
      {"already claimed", "claim-2", 1000, 60000, execute_, kDispatcher, "InvalidTransition"},
      {"token of another message's attempt", "claim-1", 1000, 60000, other, kDispatcher, "StaleClaim"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_of(outbox::claim_message(service(), row.key, row.id, row.token, row.now, row.lease)), row.error)
        << row.name;
  }
  EXPECT_EQ(state(other), OutboxState::queued);
  // Feedback waits while its task is paused.
  ASSERT_TRUE(ok(run("c-pause", 4, cmd::Pause{"hold"})));
  EXPECT_EQ(error_of(outbox::claim_message(service(), kDispatcher, other, "claim-3", 1000, 60000)), "DeliveryBlocked");
}

TEST_F(OutboxDeliveryTest, APausedTaskBlocksItsExecuteMessage) {
  ASSERT_TRUE(ok(run("c-pause", 3, cmd::Pause{"hold"})));
  EXPECT_EQ(error_of(claim("claim-1")), "DeliveryBlocked");
  EXPECT_EQ(state(), OutboxState::queued);
}

TEST_F(OutboxDeliveryTest, NotWrittenReturnsTheMessageForTheNextAttempt) {
  const auto first = claim("claim-1");
  ASSERT_TRUE(ok(first));
  const auto writing = outbox::begin_writing(service(), kDispatcher, *first, 2000);
  ASSERT_TRUE(ok(writing));
  EXPECT_EQ(error_of(outbox::record_write_outcome(service(), *writing, receipt::Written{0})), "InvalidInput");
  const auto back = outbox::record_write_outcome(service(), *writing, receipt::NotWritten{});
  ASSERT_TRUE(ok(back));
  EXPECT_EQ(back->state, OutboxState::queued);
  EXPECT_EQ(attempt_state(1), "not_written");
  EXPECT_EQ(error_of(outbox::confirm_delivery(service(), kRuntime, *first)), "InvalidTransition");  // queued again
  const auto second = claim("claim-2", 3000);
  ASSERT_TRUE(ok(second));
  EXPECT_EQ(second->number, 2);
  // The first claim is history now.
  EXPECT_EQ(error_of(outbox::begin_writing(service(), kDispatcher, *first, 3000)), "StaleClaim");
}

TEST_F(OutboxDeliveryTest, ExpiredLeasesAreSweptAndReconciled) {
  EXPECT_EQ(error_of(outbox::sweep_expired_leases(service(), kDispatcher, -1)), "InvalidInput");
  EXPECT_EQ(error_of(outbox::sweep_expired_leases(service(), kCoordinator, 0)), "Forbidden");
  const auto first = claim("claim-1", 1000, 100);
  ASSERT_TRUE(ok(first));
  // Nothing expired yet.
  auto counts = outbox::sweep_expired_leases(service(), kDispatcher, 1099);
  ASSERT_TRUE(ok(counts));
  EXPECT_EQ(*counts, (outbox::LeaseSweepCounts{0, 0}));
  EXPECT_EQ(state(), OutboxState::claimed);
  // A lease that ended can no longer begin writing, but is swept.
  EXPECT_EQ(error_of(outbox::begin_writing(service(), kDispatcher, *first, 1100)), "StaleClaim");
  counts = outbox::sweep_expired_leases(service(), kDispatcher, 1100);
  ASSERT_TRUE(ok(counts));
  EXPECT_EQ(*counts, (outbox::LeaseSweepCounts{1, 0}));
  EXPECT_EQ(state(), OutboxState::queued);
  EXPECT_EQ(attempt_state(1), "expired_unattempted");

  // Written, then the lease runs out before confirmation: reconcile.
  const auto second = claim("claim-2", 2000, 100);
  ASSERT_TRUE(ok(second));
  const auto writing = outbox::begin_writing(service(), kDispatcher, *second, 2050);
  ASSERT_TRUE(ok(writing));
  counts = outbox::sweep_expired_leases(service(), kDispatcher, 5000);
  ASSERT_TRUE(ok(counts));
  EXPECT_EQ(*counts, (outbox::LeaseSweepCounts{0, 1}));
  EXPECT_EQ(state(), OutboxState::reconcile);
  // A late receipt keeps it in reconciliation; confirmation settles it.
  const auto late = outbox::record_write_outcome(service(), *writing, receipt::Indeterminate{7});
  ASSERT_TRUE(ok(late));
  EXPECT_EQ(late->state, OutboxState::reconcile);
  EXPECT_EQ(attempt_state(2), "reconcile");
  ASSERT_TRUE(ok(outbox::confirm_delivery(service(), kRuntime, *second)));
  EXPECT_EQ(state(), OutboxState::confirmed);
  // A receipt after confirmation leaves it confirmed.
  EXPECT_EQ(error_of(outbox::record_write_outcome(service(), *writing, receipt::Indeterminate{7})), "success");
  EXPECT_EQ(state(), OutboxState::confirmed);
}

TEST_F(OutboxDeliveryTest, AReceiptAfterConfirmationConfirmsTheAttempt) {
  const auto claimed = claim("claim-1");
  ASSERT_TRUE(ok(claimed));
  const auto writing = outbox::begin_writing(service(), kDispatcher, *claimed, 2000);
  ASSERT_TRUE(ok(writing));
  EXPECT_EQ(error_of(outbox::confirm_delivery(service(), kRuntime, DeliveryClaim{"claim-x", execute_, 1, 61000})),
            "StaleClaim");
  ASSERT_TRUE(ok(outbox::confirm_delivery(service(), kRuntime, *claimed)));
  const auto row = outbox::record_write_outcome(service(), *writing, receipt::NotWritten{});
  ASSERT_TRUE(ok(row));
  EXPECT_EQ(row->state, OutboxState::confirmed);
  EXPECT_EQ(attempt_state(1), "confirmed");
}

TEST_F(OutboxDeliveryTest, ConfirmingAClaimedMessageIsTooEarly) {
  const auto claimed = claim("claim-1");
  ASSERT_TRUE(ok(claimed));
  EXPECT_EQ(error_of(outbox::confirm_delivery(service(), kRuntime, *claimed)), "InvalidTransition");
}

TEST_F(OutboxDeliveryTest, ObsoleteMessagesAreRetired) {
  const std::vector<std::int64_t> too_many(257, execute_);
  EXPECT_EQ(error_of(outbox::retire_obsolete_messages(service(), kDispatcher, too_many, 0)), "InvalidInput");
  const std::array<std::int64_t, 1> one{execute_};
  EXPECT_EQ(error_of(outbox::retire_obsolete_messages(service(), kDispatcher, one, -1)), "InvalidInput");
  // A live run's message stays.
  auto retired = outbox::retire_obsolete_messages(service(), kDispatcher, one, 10);
  ASSERT_TRUE(ok(retired));
  EXPECT_EQ(*retired, 0u);
  ASSERT_TRUE(ok(run("f-exited", std::nullopt, fact(fk::Exited{domain::ExitOutcome::Failed}), kRuntime)));
  const std::array<std::int64_t, 2> with_unknown{execute_, 999};
  EXPECT_EQ(error_of(outbox::retire_obsolete_messages(service(), kDispatcher, with_unknown, 10)), "NotFound");
  retired = outbox::retire_obsolete_messages(service(), kDispatcher, one, 10);
  ASSERT_TRUE(ok(retired));
  EXPECT_EQ(*retired, 1u);
  auto reason = c().query_one<std::string, std::int64_t>("SELECT retired,retired_at FROM outbox WHERE id=?1", execute_);
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(*reason, std::make_tuple(std::string("run_ended"), std::int64_t{10}));
  // Retired for good: never claimed again.
  EXPECT_EQ(error_of(claim("claim-1")), "DeliveryBlocked");
}

TEST_F(OutboxDeliveryTest, OnlyFeedbackForTheUserIsRetiredAsMirrored) {
  const std::int64_t to_coordinator = feedback();
  auto retired = outbox::retire_mirrored_feedback(service(), kDispatcher, to_coordinator, 5);
  ASSERT_TRUE(ok(retired));
  EXPECT_FALSE(*retired);

  // A task without coordinator reports to the user.
  registry_->register_principal("runtime-t2", principal(role::Runtime{"t2", "r1", "w1"}));
  ASSERT_TRUE(ok(run("c2-create", 0, cmd::Create{std::nullopt, requirements()}, kUser, {}, "t2")));
  ASSERT_TRUE(ok(run("c2-auth", 1, cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}}, kUser, {}, "t2")));
  ASSERT_TRUE(ok(run("c2-dispatch", 2, cmd::Dispatch{"r1", "a1", std::nullopt}, kUser, {}, "t2")));
  const auto delivered = run("f2-delivery", std::nullopt, fact(fk::Delivery{}), "runtime-t2", {}, "t2");
  ASSERT_TRUE(ok(delivered));
  const auto to_user = static_cast<std::int64_t>(delivered->outbox_ids.at(0));
  EXPECT_EQ(error_of(outbox::retire_mirrored_feedback(service(), kDispatcher, to_user, -1)), "InvalidInput");
  retired = outbox::retire_mirrored_feedback(service(), kDispatcher, to_user, 5);
  ASSERT_TRUE(ok(retired));
  EXPECT_TRUE(*retired);
  retired = outbox::retire_mirrored_feedback(service(), kDispatcher, to_user, 6);
  ASSERT_TRUE(ok(retired));
  EXPECT_FALSE(*retired);
}

}  // namespace
}  // namespace korvelin::application::testing
