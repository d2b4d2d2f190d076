// The outbox with its delivery attempts: claims with tokens and leases end
// to end, stale claims, expired leases at their boundary, retirement, pages
// and the probes of a run's delivery state. Times are passed in.
#include <limits>

#include "korvelin-application/sqlite/feedback.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/tests/store_fixture.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

OutboundMessage message(std::string_view kind, std::string_view run = "r1", std::string_view task = "t1") {
  return OutboundMessage{std::string(kProject),
                         std::string(task),
                         std::string(run),
                         1,
                         "i1",
                         OutboundRecipient{outbound_recipient::Instance{"i0"}},
                         OutboundRecipient{outbound_recipient::User{}},
                         json::from_word<OutboundKind>(kind).value(),
                         std::nullopt,
                         domain::Command{domain::command::Resume{}}};
}

class StoreOutbox : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(open_store(dir_.file("lab.sqlite")));
    c().execute_script("INSERT INTO tasks VALUES('t1',1,1,'{}'); INSERT INTO tasks VALUES('t2',1,1,'{}');"
                       "INSERT INTO commands VALUES('c1','t1','[]','');"
                       "INSERT INTO commands VALUES('c2','t2','[]','');")
        .value();
  }
  TaskStore& store() { return *store_; }
  db::Connection& c() { return store_->connection; }

  // Runs `body` in a write transaction and commits when it succeeds.
  template <class F>
  auto write(F&& body) -> decltype(body(std::declval<WriteTransaction&>())) {
    auto transaction = begin_immediate(store());
    if (!transaction) return std::unexpected(transaction.error());
    auto result = body(*transaction);
    if (!result) return result;
    if (auto committed = commit(std::move(*transaction)); !committed) return std::unexpected(committed.error());
    return result;
  }
  std::int64_t insert(std::string_view kind, std::string_view run = "r1", std::string_view task = "t1") {
    return write([&](WriteTransaction& t) {
             return insert_outbox_message(t, task == "t1" ? "c1" : "c2", task, message(kind, run, task));
           })
        .value();
  }
  Result<DeliveryClaim> claim(std::int64_t id, std::string_view token, std::int64_t lease_until) {
    return write([&](WriteTransaction& t) -> Result<DeliveryClaim> {
      KV_TRY(OutboxEntry entry, read_outbox_message(t.connection(), id));
      return claim_outbox_message(t, entry, token, lease_until);
    });
  }
  Result<void> move(const DeliveryClaim& claim, OutboxState state, std::string_view attempt_state,
                    const std::optional<WriteReceipt>& receipt = std::nullopt) {
    return write([&](WriteTransaction& t) { return set_delivery_state(t, claim, state, attempt_state, receipt); });
  }
  OutboxState state_of(std::int64_t id) { return read_outbox_message(c(), id).value().state; }
  std::vector<std::string> attempt_states(std::int64_t id) {
    return c().query_all<std::string>("SELECT state FROM delivery_attempts WHERE message_id=?1 ORDER BY number", id)
        .value();
  }

  TempDir dir_;
  std::optional<TaskStore> store_;
};

TEST_F(StoreOutbox, AMessageIsClaimedWrittenAndConfirmedUnderItsClaim) {
  const std::int64_t id = insert("Execute");
  EXPECT_EQ(read_outbox_message(c(), id).value(), (OutboxEntry{message("Execute"), id, 0, OutboxState::queued}));
  EXPECT_EQ(error_of(read_outbox_message(c(), id + 1)), "NotFound");

  auto claimed = claim(id, "claim-1", 60'000);
  ASSERT_TRUE(ok(claimed));
  EXPECT_EQ(*claimed, (DeliveryClaim{"claim-1", id, 1, 60'000}));
  EXPECT_EQ(verify_claim(c(), *claimed).value().state, OutboxState::claimed);

  ASSERT_TRUE(ok(move(*claimed, OutboxState::writing, "writing")));
  const WriteReceipt written{write_receipt::Written{12}};
  ASSERT_TRUE(ok(move(*claimed, OutboxState::written, "written", written)));
  // A later move without a receipt keeps the stored one.
  ASSERT_TRUE(ok(move(*claimed, OutboxState::confirmed, "confirmed")));
  EXPECT_EQ(read_delivery_receipt(c(), *claimed).value(), written);
  EXPECT_EQ(c().query_one<std::string>("SELECT receipt FROM delivery_attempts").value(), R"({"Written":{"bytes":12}})");
  EXPECT_EQ(state_of(id), OutboxState::confirmed);
  EXPECT_EQ(attempt_states(id), std::vector<std::string>{"confirmed"});

  // What no longer reads back is damage, not a missing value.
  c().execute("UPDATE delivery_attempts SET receipt='\"Written\"'").value();
  EXPECT_EQ(error_of(read_delivery_receipt(c(), *claimed)), "CorruptStore");
  c().execute("UPDATE outbox SET message='{\"kind\":\"Execute\"}'").value();
  EXPECT_EQ(error_of(read_outbox_message(c(), id)), "CorruptStore");
  EXPECT_EQ(c().query_one<std::string>("SELECT kind FROM outbox").value(), "Execute");
}

TEST_F(StoreOutbox, AClaimThatIsNoLongerCurrentIsStale) {
  const std::int64_t id = insert("Execute");
  const std::int64_t other = insert("Stop");
  const DeliveryClaim held = claim(id, "claim-1", 1000).value();

  // Claiming the same entry twice from one read: the second loses.
  auto twice = write([&](WriteTransaction& t) -> Result<DeliveryClaim> {
    KV_TRY(OutboxEntry entry, read_outbox_message(t.connection(), other));
    KV_TRY(DeliveryClaim first, claim_outbox_message(t, entry, "claim-2", 1000));
    return claim_outbox_message(t, entry, "claim-3", 1000);
  });
  EXPECT_EQ(error_of(twice), "StaleClaim");
  EXPECT_EQ(state_of(other), OutboxState::queued);
  EXPECT_TRUE(attempt_states(other).empty());

  // The claim check compares the lease too; a state change names only the
  // attempt and its token.
  const std::tuple<const char*, DeliveryClaim, bool> stale[] = {
      {"lease one millisecond off", {"claim-1", id, 1, 1001}, false},
      {"token one character off", {"claim-2", id, 1, 1000}, true},
      {"another attempt", {"claim-1", id, 2, 1000}, true},
  };
  for (const auto& [what, claim, state_guarded] : stale) {
    EXPECT_EQ(error_of(verify_claim(c(), claim)), "StaleClaim") << what;
    if (state_guarded) {
      EXPECT_EQ(error_of(move(claim, OutboxState::writing, "writing")), "StaleClaim") << what;
    }
  }
  // A token that any attempt already carried, even a finished one.
  EXPECT_EQ(error_of(claim(other, "claim-1", 1000)), "StaleClaim");
  // A message that is not queued any more.
  EXPECT_EQ(error_of(claim(id, "claim-9", 1000)), "StaleClaim");
  EXPECT_TRUE(ok(verify_claim(c(), held)));
}

TEST_F(StoreOutbox, TheAttemptNumberNeverPassesTheSigned64BitRange) {
  const std::int64_t id = insert("Execute");
  c().execute("UPDATE outbox SET attempt=?1 WHERE id=?2", std::numeric_limits<std::int64_t>::max(), id).value();
  EXPECT_EQ(error_of(claim(id, "claim-1", 1000)), "InvalidInput");
}

TEST_F(StoreOutbox, LeasesExpireAtTheirEndAndOnlyTheCurrentAttemptCounts) {
  const std::int64_t claimed = insert("Execute");
  const std::int64_t writing = insert("AdoptRevision");
  const std::int64_t confirmed = insert("Stop");
  const DeliveryClaim a = claim(claimed, "claim-a", 1000).value();
  const DeliveryClaim b = claim(writing, "claim-b", 2000).value();
  ASSERT_TRUE(ok(move(b, OutboxState::writing, "writing")));
  const DeliveryClaim d = claim(confirmed, "claim-d", 500).value();
  ASSERT_TRUE(ok(move(d, OutboxState::confirmed, "confirmed")));

  EXPECT_TRUE(expired_leases(c(), 999).value().empty());
  EXPECT_EQ(expired_leases(c(), 1000).value(),
            (std::vector<ExpiredLease>{{claimed, 1, "claim-a", 1000, OutboxState::claimed}}));
  auto later = expired_leases(c(), 5000).value();
  std::sort(later.begin(), later.end(), [](const auto& x, const auto& y) { return x.message_id < y.message_id; });
  EXPECT_EQ(later, (std::vector<ExpiredLease>{{claimed, 1, "claim-a", 1000, OutboxState::claimed},
                                              {writing, 1, "claim-b", 2000, OutboxState::writing}}));

  // Back to the queue as the sweep would, then a new attempt with its own
  // lease: the old attempt keeps its state and no longer counts.
  ASSERT_TRUE(ok(move(a, OutboxState::queued, "expired_unattempted")));
  const DeliveryClaim again = claim(claimed, "claim-a2", 9000).value();
  EXPECT_EQ(again.number, 2);
  EXPECT_EQ(attempt_states(claimed), (std::vector<std::string>{"expired_unattempted", "claimed"}));
  EXPECT_EQ(error_of(verify_claim(c(), a)), "StaleClaim");
  later = expired_leases(c(), 5000).value();
  EXPECT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].message_id, writing);
}

TEST_F(StoreOutbox, QueuedMessagesAreRetiredOnceWithAReasonAndATime) {
  const std::int64_t queued = insert("Feedback");
  const std::int64_t claimed = insert("Execute");
  claim(claimed, "claim-1", 1000).value();
  auto retire = [&](std::int64_t id, OutboxRetireReason reason) {
    return write([&](WriteTransaction& t) { return retire_outbox_message(t, id, reason, 77); }).value();
  };
  EXPECT_EQ(outbox_retirement(c(), queued).value(), std::nullopt);
  EXPECT_TRUE(retire(queued, OutboxRetireReason::mirrored_to_user));
  EXPECT_FALSE(retire(queued, OutboxRetireReason::run_ended));
  EXPECT_FALSE(retire(claimed, OutboxRetireReason::run_ended));
  EXPECT_TRUE(outbox_message_retired(c(), queued).value());
  EXPECT_FALSE(outbox_message_retired(c(), claimed).value());
  EXPECT_EQ(outbox_retirement(c(), queued).value(), std::pair(OutboxRetireReason::mirrored_to_user, std::int64_t{77}));
  EXPECT_EQ(error_of(outbox_retirement(c(), 999)), "NotFound");
  EXPECT_EQ(error_of(claim(queued, "claim-2", 1000)), "StaleClaim");

  c().execute("UPDATE outbox SET retired_at=NULL WHERE id=?1", queued).value();
  EXPECT_EQ(error_of(outbox_retirement(c(), queued)), "CorruptStore");
  EXPECT_FALSE(c().execute("UPDATE outbox SET state='lost' WHERE id=?1", queued).has_value());
}

TEST_F(StoreOutbox, AWithdrawnRunLosesOnlyItsQueuedAndClaimedExecuteMessages) {
  const std::int64_t queued = insert("Execute");
  const std::int64_t claimed = insert("Execute");
  claim(claimed, "claim-1", 1000).value();
  const std::int64_t writing = insert("Execute");
  move(claim(writing, "claim-2", 1000).value(), OutboxState::writing, "writing").value();
  const std::int64_t adopt = insert("AdoptRevision");
  const std::int64_t feedback = insert("Feedback");
  const std::int64_t other_run = insert("Execute", "r2");
  write([&](WriteTransaction& t) { return retire_withdrawn_run_messages(t, "t1", "r1", 5); }).value();
  for (const auto& [id, retired] : std::vector<std::pair<std::int64_t, bool>>{
           {queued, true}, {claimed, true}, {writing, false}, {adopt, false}, {feedback, false}, {other_run, false}}) {
    EXPECT_EQ(outbox_message_retired(c(), id).value(), retired) << id;
  }
  EXPECT_EQ(outbox_retirement(c(), claimed).value(), std::pair(OutboxRetireReason::run_withdrawn, std::int64_t{5}));
}

TEST_F(StoreOutbox, PagesListQueuedMessagesOfAKindAndMessagesInAState) {
  std::vector<std::int64_t> execute;
  for (int i = 0; i < 4; ++i) execute.push_back(insert("Execute", "r1", i == 3 ? "t2" : "t1"));
  insert("Stop");
  auto ids = [](const KeysetPage<OutboxEntry, std::int64_t>& page) {
    std::vector<std::int64_t> out;
    for (const auto& entry : page.items) out.push_back(entry.id);
    return out;
  };
  auto all = page_queued_outbox(store(), "Execute", std::nullopt, std::nullopt, 3).value();
  EXPECT_EQ(ids(all), (std::vector<std::int64_t>{execute[0], execute[1], execute[2]}));
  EXPECT_EQ(all.next_cursor, execute[2]);
  auto rest = page_queued_outbox(store(), "Execute", std::nullopt, all.next_cursor, 3).value();
  EXPECT_EQ(ids(rest), std::vector<std::int64_t>{execute[3]});
  EXPECT_EQ(rest.next_cursor, std::nullopt);
  auto task = page_queued_outbox(store(), "Execute", "t1", std::nullopt, 3).value();
  EXPECT_EQ(ids(task), (std::vector<std::int64_t>{execute[0], execute[1], execute[2]}));
  EXPECT_EQ(task.next_cursor, std::nullopt);
  EXPECT_TRUE(page_queued_outbox(store(), "Execute", std::nullopt, std::nullopt, 0).value().items.empty());

  // A retired or claimed message leaves the queued pages; the state pages
  // keep retired ones.
  write([&](WriteTransaction& t) { return retire_outbox_message(t, execute[0], OutboxRetireReason::run_ended, 1); })
      .value();
  claim(execute[1], "claim-1", 1000).value();
  EXPECT_EQ(ids(page_queued_outbox(store(), "Execute", "t1", std::nullopt, 5).value()),
            std::vector<std::int64_t>{execute[2]});
  EXPECT_EQ(ids(page_outbox_by_state(store(), OutboxState::queued, std::nullopt, 2).value()),
            (std::vector<std::int64_t>{execute[0], execute[2]}));
  EXPECT_EQ(ids(page_outbox_by_state(store(), OutboxState::claimed, std::nullopt, 2).value()),
            std::vector<std::int64_t>{execute[1]});
}

TEST_F(StoreOutbox, RunProbesSeeWhatIsStillInFlight) {
  EXPECT_TRUE(ok(check_run_settled(c(), "t1", "r1")));
  EXPECT_TRUE(run_untouched(c(), "t1", "r1").value());

  // A queued or claimed message does not touch the run.
  const std::int64_t id = insert("Execute");
  const DeliveryClaim held = claim(id, "claim-1", 1000).value();
  EXPECT_TRUE(run_untouched(c(), "t1", "r1").value());
  ASSERT_TRUE(ok(move(held, OutboxState::writing, "writing")));
  EXPECT_FALSE(run_untouched(c(), "t1", "r1").value());
  EXPECT_EQ(error_of(check_run_settled(c(), "t1", "r1")), "SideEffectCheckRequired");
  ASSERT_TRUE(ok(move(held, OutboxState::written, "written")));
  EXPECT_TRUE(ok(check_run_settled(c(), "t1", "r1")));
  EXPECT_EQ(delivered_run_messages(c(), "t1", "r1").value(), (std::vector<DeliveredRunMessage>{{id, 1, "written"}}));
  EXPECT_TRUE(delivered_run_messages(c(), "t1", "r2").value().empty());

  // A pending Started fact keeps the run unsettled until it is applied.
  c().execute_script("INSERT INTO commands VALUES('f1','t1','[]','');"
                     "INSERT INTO inbox VALUES('f1','t1','{\"run_id\":\"r2\",\"kind\":\"Started\"}','{}','pending',NULL)")
      .value();
  EXPECT_EQ(error_of(check_run_settled(c(), "t1", "r2")), "SideEffectCheckRequired");
  EXPECT_FALSE(run_untouched(c(), "t1", "r2").value());
  c().execute("UPDATE inbox SET state='applied' WHERE id='f1'").value();
  EXPECT_TRUE(ok(check_run_settled(c(), "t1", "r2")));
  EXPECT_FALSE(run_untouched(c(), "t1", "r2").value());

  // A pending turn admission, and a session attempt bound to the run.
  c().execute("INSERT INTO run_turn_admissions VALUES('u1','t1','r3',1,'conv')").value();
  EXPECT_EQ(error_of(check_run_settled(c(), "t1", "r3")), "SideEffectCheckRequired");
  c().execute("INSERT INTO session_records VALUES('s1',1,?1,NULL)",
              std::string_view(R"({"attempts":[{"id":"a1","state":"Active","run_binding":)"
                               R"({"task":"t1","run":"r4","revision":1}}]})"))
      .value();
  EXPECT_EQ(error_of(check_run_settled(c(), "t1", "r4")), "SideEffectCheckRequired");
  EXPECT_FALSE(run_untouched(c(), "t1", "r4").value());
}

// Feedback routes: one per delivery attempt, acknowledged on exactly that
// route, or rejected natively back into the queue.
class StoreFeedbackRoutes : public StoreOutbox {
 protected:
  void SetUp() override {
    StoreOutbox::SetUp();
    c().execute("INSERT INTO session_records VALUES('s1',1,'{}',NULL)").value();
    id_ = insert("Feedback");
    claim_ = claim(id_, "claim-1", 1000).value();
  }
  Result<void> route(const DeliveryClaim& claim, const FeedbackRoute& route) {
    return write([&](WriteTransaction& t) { return record_feedback_route(t, claim, route); });
  }
  Result<void> acknowledge(const DeliveryClaim& claim, const FeedbackRoute& route) {
    return write([&](WriteTransaction& t) { return acknowledge_feedback_route(t, claim, route); });
  }
  Result<bool> reject(const FeedbackRoute& route, std::string_view code) {
    return write([&](WriteTransaction& t) { return reject_feedback_route(t, id_, route, code); });
  }

  const FeedbackRoute turn1_{"s1", "a1", "turn-1"};
  std::int64_t id_ = 0;
  DeliveryClaim claim_;
};

TEST_F(StoreFeedbackRoutes, ARouteIsRecordedOncePerAttemptAndAcknowledgedOnlyAsRecorded) {
  ASSERT_TRUE(ok(route(claim_, turn1_)));
  ASSERT_TRUE(ok(route(claim_, turn1_)));
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT count(*) FROM feedback_routes").value(), 1);
  EXPECT_EQ(error_of(route(claim_, FeedbackRoute{"s1", "a1", "turn-2"})), "IdempotencyConflict");

  EXPECT_EQ(error_of(acknowledge(claim_, FeedbackRoute{"s1", "a1", "turn-2"})), "BindingMismatch");
  EXPECT_EQ(error_of(acknowledge(DeliveryClaim{"claim-1", id_, 2, 1000}, turn1_)), "BindingMismatch");
  EXPECT_TRUE(ok(acknowledge(claim_, turn1_)));
  EXPECT_TRUE(ok(acknowledge(claim_, turn1_)));

  ASSERT_TRUE(ok(move(claim_, OutboxState::writing, "writing")));
  EXPECT_EQ(error_of(reject(turn1_, "pi_prompt_rejected")), "InvalidTransition");
}

TEST_F(StoreFeedbackRoutes, ARejectionRequeuesTheMessageOnceAndTheNextClaimIsANewAttempt) {
  ASSERT_TRUE(ok(route(claim_, turn1_)));
  EXPECT_EQ(error_of(reject(turn1_, "pi_prompt_rejected")), "InvalidTransition");  // not being written yet
  ASSERT_TRUE(ok(move(claim_, OutboxState::writing, "writing")));
  EXPECT_EQ(error_of(reject(FeedbackRoute{"s1", "a1", "other"}, "pi_prompt_rejected")), "BindingMismatch");

  EXPECT_EQ(reject(turn1_, "pi_prompt_rejected").value(), true);
  EXPECT_EQ(reject(turn1_, "pi_prompt_rejected").value(), false);
  EXPECT_EQ(error_of(reject(turn1_, "codex_turn_start_rejected")), "IdempotencyConflict");
  EXPECT_EQ(state_of(id_), OutboxState::queued);
  EXPECT_EQ(attempt_states(id_), std::vector<std::string>{"native_rejected"});
  auto queued = page_queued_outbox(store(), "Feedback", std::nullopt, std::nullopt, 5).value();
  ASSERT_EQ(queued.items.size(), 1u);

  // The same session, attempt and turn on attempt 2: a rejection concerns
  // attempt 2, and once the message is claimed again (attempt 3) the route
  // of attempt 2 is no longer the one being written.
  const DeliveryClaim second = claim(id_, "claim-2", 2000).value();
  EXPECT_EQ(second.number, 2);
  ASSERT_TRUE(ok(route(second, turn1_)));
  ASSERT_TRUE(ok(move(second, OutboxState::writing, "writing")));
  EXPECT_EQ(reject(turn1_, "codex_turn_start_rejected").value(), true);
  EXPECT_EQ(c().query_one<std::optional<std::string>>("SELECT rejected FROM feedback_routes WHERE attempt=2").value(),
            "codex_turn_start_rejected");
  const DeliveryClaim third = claim(id_, "claim-3", 3000).value();
  ASSERT_TRUE(ok(move(third, OutboxState::writing, "writing")));
  ASSERT_TRUE(ok(route(third, FeedbackRoute{"s1", "a2", "turn-3"})));
  c().execute("UPDATE feedback_routes SET rejected=NULL WHERE attempt=2").value();
  EXPECT_EQ(error_of(reject(turn1_, "pi_prompt_rejected")), "InvalidTransition");
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
