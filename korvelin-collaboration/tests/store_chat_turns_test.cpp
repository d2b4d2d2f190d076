// Turn start, state changes and reads on a real conversation database: one
// active turn per session, the document's admission checks and its version
// raise, messages moved through their deliveries, times stamped once, and the
// pricing, budget and retry services called in place (fakes that record).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <tuple>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/chat_turns.hpp"
#include "korvelin-collaboration/store/reground.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-collaboration/tests/store_chat_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
using namespace korvelin::collab;
using korvelin::collab::testing::ChatStoreTest;
using korvelin::collab::testing::FakeTurnServices;
using korvelin::collab::testing::ids_of;
using korvelin::collab::testing::Kind;
using State = lab_state::ChatTurnState;

class ChatTurnsTest : public ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    authorize();
  }

  void authorize(const std::function<void(lab_state::LabState&)>& more = {}) {
    auto s = state();
    s.authorization.native_config = true;
    s.authorization.model_calls = true;
    if (more) more(s);
    write_state(s);
  }

  static lab_state::ChatTurn turn(std::string id, std::vector<std::string> messages, std::string session = "s1",
                       lab_state::MessageRole role = lab_state::MessageRole::executor, std::string instance = "coord") {
    lab_state::ChatTurn t;
    t.id = std::move(id);
    t.instance_id = std::move(instance);
    t.session_id = std::move(session);
    t.attempt_id = "att-1";
    t.role = role;
    t.messages = std::move(messages);
    t.state = State::writing;
    return t;
  }

  store::StoreResult<void> start(const lab_state::ChatTurn& t, std::optional<summary::SummaryReport> report = std::nullopt,
                                 const std::optional<lab_state::AttemptObservation>& observation = std::nullopt) {
    return store::start_turn(*store_, services_, t, std::move(report), observation);
  }
  store::StoreResult<void> update(const std::string& id, State requested,
                                  std::optional<std::string> native = std::nullopt) {
    return store::update_turn(*store_, services_, id, requested, std::move(native), clock_);
  }

  lab_state::ChatTurn turn_record(const std::string& id) {
    return korvelin::json::from_text<lab_state::ChatTurn>(
               store_->connection.query_one<std::string>("SELECT record FROM turns WHERE id=?1", id).value())
        .value();
  }
  // active, rev, ord, role, task, run
  auto turn_columns(const std::string& id) {
    return store_->connection
        .query_one<bool, std::int64_t, std::int64_t, std::optional<std::string>, std::optional<std::string>,
                   std::optional<std::string>>("SELECT active,rev,ord,role,task,run FROM turns WHERE id=?1", id)
        .value();
  }
  // started_ms, ended_ms
  auto turn_times(const std::string& id) {
    return store_->connection
        .query_one<std::optional<std::int64_t>, std::optional<std::int64_t>>(
            "SELECT started_ms,ended_ms FROM turns WHERE id=?1", id)
        .value();
  }
  std::string delivery_of(const std::string& id) { return std::get<0>(message_row(id)); }
  void set_message(const std::string& id, lab_state::MessageDelivery delivery, std::optional<std::string> turn_id) {
    auto m = message_record(id);
    m.delivery = delivery;
    m.turn_id = std::move(turn_id);
    ASSERT_TRUE(store_->connection.execute("UPDATE messages SET delivery=?1,record=?2 WHERE id=?3",
                                           store::delivery_text(delivery), korvelin::json::to_text(m), id));
  }

  // Everything a turn start or change may write, as one text.
  std::string snapshot() {
    std::string out = state_text();
    out += "|order=" + std::to_string(counter("order")) + "|rev=" + std::to_string(counter("rev"));
    const auto messages = store_->connection
                              .query_all<std::string, std::string, std::string, std::int64_t>(
                                  "SELECT id,delivery,record,rev FROM messages ORDER BY seq")
                              .value();
    for (const auto& [id, delivery, record, rev] : messages) {
      out += "|" + id + "," + delivery + "," + record + "," + std::to_string(rev);
    }
    const auto turns =
        store_->connection.query_all<std::string, std::string, std::int64_t>("SELECT id,record,rev FROM turns ORDER BY id")
            .value();
    for (const auto& [id, record, rev] : turns) out += "|" + id + "," + record + "," + std::to_string(rev);
    out += "|reservations=" +
           std::to_string(store_->connection.query_one<std::int64_t>("SELECT count(*) FROM cost_reservations").value());
    return out;
  }

  FakeTurnServices services_;
};

TEST_F(ChatTurnsTest, StartRecordsTheTurnTakesItsMessagesAndRaisesTheVersion) {
  stored(message("m1"));
  stored(message("m2"));
  auto t = turn("t1", {"m1", "m2"});
  t.task_id = "task-1";
  t.run_id = "run-1";
  const auto before = state();

  ASSERT_TRUE(start(t).has_value());

  const auto [active, rev, ord, role, task, run] = turn_columns("t1");
  EXPECT_TRUE(active);
  EXPECT_EQ(ord, 3);
  EXPECT_EQ(rev, 3);
  EXPECT_EQ(role, "executor");
  EXPECT_EQ(task, "task-1");
  EXPECT_EQ(run, "run-1");
  EXPECT_EQ(turn_times("t1"), std::make_tuple(std::optional<std::int64_t>{}, std::optional<std::int64_t>{}));
  EXPECT_EQ(turn_record("t1"), t);

  for (const auto& [id, expected_rev] : {std::pair{"m1", 4}, std::pair{"m2", 5}}) {
    EXPECT_EQ(delivery_of(id), "writing");
    EXPECT_EQ(std::get<2>(message_row(id)), expected_rev);
    const auto m = message_record(id);
    EXPECT_EQ(m.delivery, lab_state::MessageDelivery::writing);
    EXPECT_EQ(m.turn_id, "t1");
  }

  const auto after = state();
  EXPECT_EQ(after.version, before.version + 1);
  EXPECT_EQ(after.authorization.used_turns, 1u);
  EXPECT_EQ(services_.names(), (std::vector<std::string>{"prepare_turn_reservation", "check_turn_start"}));
  EXPECT_EQ(services_.checked_used_turns, 0u);
  EXPECT_EQ(store::read_turn(*store_, "t1").value(), t);
}

TEST_F(ChatTurnsTest, OneActiveTurnPerSession) {
  for (const char* id : {"m1", "m2", "m3"}) stored(message(id));
  ASSERT_TRUE(start(turn("t1", {"m1"})).has_value());

  for (State live : {State::writing, State::accepted, State::running, State::reconcile}) {
    ASSERT_TRUE(update("t1", live).has_value());
    EXPECT_EQ(start(turn("t2", {"m2"})).error(), Kind::InvalidTransition) << korvelin::json::word(live);
    EXPECT_EQ(delivery_of("m2"), "queued");
  }
  EXPECT_TRUE(start(turn("t3", {"m3"}, "s2")).has_value());

  ASSERT_TRUE(update("t1", State::completed).has_value());
  EXPECT_TRUE(start(turn("t2", {"m2"})).has_value());
  EXPECT_TRUE(store::session_has_turns(*store_, "s1").value());
  EXPECT_FALSE(store::session_has_turns(*store_, "s9").value());
}

TEST_F(ChatTurnsTest, StartChecksTheTurnItsMessagesAndItsReport) {
  stored(message("m1"));
  auto planned = turn("t-planned", {"m1"});
  planned.state = State::planned;
  EXPECT_EQ(start(planned).error(), Kind::InvalidInput);
  EXPECT_EQ(start(turn("t-empty", {})).error(), Kind::InvalidInput);

  summary::SummaryReport report;
  report.turn_id = "t-plain";
  EXPECT_EQ(start(turn("t-plain", {"m1"}), report).error(), Kind::InvalidInput);
  auto summary = turn("t-summary", {"m1"}, "s1", lab_state::MessageRole::coordinator);
  summary.summary_only = true;
  report.turn_id = "t-other";
  EXPECT_EQ(start(summary, report).error(), Kind::InvalidInput);
  EXPECT_TRUE(services_.calls.empty());
  EXPECT_EQ(delivery_of("m1"), "queued");

  report.turn_id = "t-summary";
  ASSERT_TRUE(start(summary, report).has_value());
  EXPECT_EQ(state().summary_reports.at("t-summary"), report);

  EXPECT_TRUE(start(turn("t-side", {}, "s2", lab_state::MessageRole::side_question)).has_value());
}

TEST_F(ChatTurnsTest, RefusedStartsLeaveNothingBehind) {
  stored(message("m1"));
  stored(message("m-writing"));
  set_message("m-writing", lab_state::MessageDelivery::writing, "t-old");
  stored(message("m-other", "exec"));
  const lab_state::LabState base = state();

  struct Case {
    const char* name;
    std::function<void(lab_state::LabState&)> change_state;
    std::string failing_service;
    Kind service_kind;
    std::vector<std::string> messages;
    lab_state::MessageRole role;
    Kind expected;
  };
  const auto none = std::function<void(lab_state::LabState&)>{};
  const std::vector<Case> cases = {
      {"pending handoff", [](lab_state::LabState& s) { s.pending_handoff = handoff::PendingHandoff{"handoff-1", {}}; }, "", Kind::Storage,
       {"m1"}, lab_state::MessageRole::executor, Kind::CoordinatorLocked},
      {"paused", [](lab_state::LabState& s) { s.control = lab_state::ControlState::Paused; }, "", Kind::Storage, {"m1"},
       lab_state::MessageRole::executor, Kind::InvalidTransition},
      {"no native configuration", [](lab_state::LabState& s) { s.authorization.native_config = false; }, "", Kind::Storage,
       {"m1"}, lab_state::MessageRole::executor, Kind::AuthorizationRequired},
      {"no model calls", [](lab_state::LabState& s) { s.authorization.model_calls = false; }, "", Kind::Storage, {"m1"},
       lab_state::MessageRole::executor, Kind::AuthorizationRequired},
      {"turns used up",
       [](lab_state::LabState& s) {
         s.authorization.max_turns = 3;
         s.authorization.used_turns = 3;
       },
       "", Kind::Storage, {"m1"}, lab_state::MessageRole::executor, Kind::BudgetExhausted},
      {"version at its largest", [](lab_state::LabState& s) { s.version = std::numeric_limits<std::uint64_t>::max(); }, "",
       Kind::Storage, {"m1"}, lab_state::MessageRole::executor, Kind::CorruptStore},
      {"pricing fails", none, "prepare_turn_reservation", Kind::Busy, {"m1"}, lab_state::MessageRole::executor, Kind::Busy},
      {"reported budget exhausted", none, "check_turn_start", Kind::ReportedBudgetExhausted, {"m1"},
       lab_state::MessageRole::executor, Kind::ReportedBudgetExhausted},
      {"budget usage unknown", none, "check_turn_start", Kind::BudgetUsageUnknown, {"m1"}, lab_state::MessageRole::executor,
       Kind::BudgetUsageUnknown},
      {"coordinator retry refuses", none, "on_turn_start", Kind::InvalidTransition, {"m1"}, lab_state::MessageRole::coordinator,
       Kind::InvalidTransition},
      {"reservation insert fails", none, "insert_reservation", Kind::Storage, {"m1"}, lab_state::MessageRole::executor,
       Kind::Storage},
      {"a message already writing", none, "", Kind::Storage, {"m1", "m-writing"}, lab_state::MessageRole::executor,
       Kind::InvalidTransition},
      {"a message for another instance", none, "", Kind::Storage, {"m1", "m-other"}, lab_state::MessageRole::executor,
       Kind::InvalidTransition},
      {"a message that does not exist", none, "", Kind::Storage, {"m1", "m-none"}, lab_state::MessageRole::executor,
       Kind::NotFound},
  };
  services_.price.reservation = store::PreparedReservation{"held", R"({"turn_id":"t1"})"};
  for (const Case& c : cases) {
    auto changed = base;
    if (c.change_state) c.change_state(changed);
    write_state(changed);
    services_.failures.clear();
    if (!c.failing_service.empty()) services_.failures.insert_or_assign(c.failing_service, c.service_kind);
    const std::string before = snapshot();

    const auto result = start(turn("t1", c.messages, "s1", c.role));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
  write_state(base);
  services_.failures.clear();
  services_.price.reservation.reset();
  EXPECT_TRUE(start(turn("t1", {"m1"})).has_value());

  // A turn id already used, in a session free to start: the row's key refuses it.
  ASSERT_TRUE(update("t1", State::completed).has_value());
  stored(message("m2"));
  const std::string before = snapshot();
  EXPECT_EQ(start(turn("t1", {"m2"}, "s2")).error(), Kind::Storage);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ChatTurnsTest, TurnBudgetCountsStartedTurns) {
  struct Case {
    std::uint32_t max_turns;
    std::uint32_t used_turns;
    std::uint32_t used_after;
  };
  const Case cases[] = {
      {0, 3, 4},
      {3, 2, 3},
      {0, std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()},
  };
  int n = 0;
  for (const Case& c : cases) {
    authorize([&](lab_state::LabState& s) {
      s.authorization.max_turns = c.max_turns;
      s.authorization.used_turns = c.used_turns;
    });
    const std::string id = "t" + std::to_string(++n);
    stored(message("m-" + id));
    ASSERT_TRUE(start(turn(id, {"m-" + id}, "s-" + id)).has_value()) << id;
    EXPECT_EQ(state().authorization.used_turns, c.used_after) << id;
    EXPECT_EQ(services_.checked_used_turns, c.used_turns) << id;
  }
}

TEST_F(ChatTurnsTest, CoordinatorStartBindsHandoffsAndCarriesTheReground) {
  auto handoff = [](std::string id, std::optional<std::string> to, handoff::HandoffStatus status,
                    std::optional<std::string> turn_id) {
    handoff::HandoffContext h;
    h.command_id = std::move(id);
    h.to_instance_id = std::move(to);
    h.status = status;
    h.turn_id = std::move(turn_id);
    return h;
  };
  authorize([&](lab_state::LabState& s) {
    s.handoffs = {handoff("h-waiting", "coord", handoff::HandoffStatus::Pending, std::nullopt),
                  handoff("h-elsewhere", "other", handoff::HandoffStatus::Pending, std::nullopt),
                  handoff("h-carried", "coord", handoff::HandoffStatus::Pending, "t-old"),
                  handoff("h-delivered", "coord", handoff::HandoffStatus::Delivered, std::nullopt)};
    s.context_reground_pending["s1"] =
        lab_state::ContextRegroundPending{"reground-1", "att-1", lab_state::ContextRegroundReason::Compacted, 5, std::nullopt};
    s.context_reground_pending["s2"] =
        lab_state::ContextRegroundPending{"reground-2", "att-2", lab_state::ContextRegroundReason::Resumed, 6, std::nullopt};
  });
  const lab_state::LabState before = state();
  stored(message("m1"));
  stored(message("m2"));

  ASSERT_TRUE(start(turn("t1", {"m1"}, "s1", lab_state::MessageRole::coordinator)).has_value());
  lab_state::LabState after = state();
  EXPECT_EQ(after.version, before.version + 1);
  EXPECT_TRUE(after.coordinator_retry_initialized);  // the fake's retry step ran on the written copy
  ASSERT_EQ(after.handoffs.size(), 4u);
  EXPECT_EQ(after.handoffs[0].turn_id, "t1");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(after.handoffs[i], before.handoffs[i]) << i;
  EXPECT_EQ(after.context_reground_pending.at("s1").carried_by, "t1");
  EXPECT_EQ(after.context_reground_deliveries.at("t1"),
            (lab_state::ContextRegroundDelivery{"s1", "reground-1", lab_state::ContextRegroundReason::Compacted, before.version + 1, false}));
  EXPECT_EQ(services_.names(),
            (std::vector<std::string>{"prepare_turn_reservation", "check_turn_start", "on_turn_start"}));

  // A summary-only turn carries no re-grounding.
  auto summary = turn("t2", {"m2"}, "s2", lab_state::MessageRole::coordinator);
  summary.summary_only = true;
  ASSERT_TRUE(start(summary).has_value());
  after = state();
  EXPECT_EQ(after.context_reground_pending.at("s2").carried_by, std::nullopt);
  EXPECT_FALSE(after.context_reground_deliveries.contains("t2"));
}

TEST_F(ChatTurnsTest, ReservationIsStoredBesideTheTurn) {
  stored(message("m1"));
  services_.price.amount = korvelin::vocab::UsdAmount::from_units(2'500'000'000);
  services_.price.reservation = store::PreparedReservation{"held", R"({"turn_id":"t1"})"};
  lab_state::AttemptObservation observation;
  observation.attempt_id = "att-9";

  ASSERT_TRUE(start(turn("t1", {"m1"}), std::nullopt, observation).has_value());
  EXPECT_EQ(services_.observed_attempt, "att-9");
  EXPECT_EQ(services_.checked_amount, services_.price.amount);
  EXPECT_EQ(services_.names(),
            (std::vector<std::string>{"prepare_turn_reservation", "check_turn_start", "insert_reservation"}));
  EXPECT_EQ(store_->connection.query_one<std::string>("SELECT record FROM cost_reservations WHERE turn='t1'").value(),
            R"({"turn_id":"t1"})");
}

TEST_F(ChatTurnsTest, StateChangesFollowTheTransitionRules) {
  struct Case {
    const char* name;
    std::vector<State> path;
    State requested;
    std::optional<State> result;  // none: InvalidTransition
  };
  const Case cases[] = {
      {"writing to accepted", {}, State::accepted, State::accepted},
      {"accepted never replaces running", {State::running}, State::accepted, State::running},
      {"a completed turn stays completed", {State::completed}, State::running, State::completed},
      {"another terminal state is refused", {State::completed}, State::failed, std::nullopt},
      {"the same terminal state again", {State::abandoned}, State::abandoned, State::abandoned},
      {"reconcile back to running", {State::reconcile}, State::running, State::running},
      {"accepted back to planned", {State::accepted}, State::planned, State::planned},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "t" + std::to_string(++n);
    stored(message("m-" + id));
    ASSERT_TRUE(start(turn(id, {"m-" + id}, "s-" + id)).has_value()) << c.name;
    for (State step : c.path) ASSERT_TRUE(update(id, step).has_value()) << c.name;
    const std::string before = snapshot();

    const auto result = update(id, c.requested);
    if (!c.result) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), Kind::InvalidTransition) << c.name;
      EXPECT_EQ(snapshot(), before) << c.name;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(turn_record(id).state, *c.result) << c.name;
    EXPECT_EQ(std::get<0>(turn_columns(id)), store::is_active(*c.result)) << c.name;
  }
  EXPECT_EQ(update("none", State::running).error(), Kind::NotFound);
}

TEST_F(ChatTurnsTest, RepeatedReportWritesNeitherTurnNorMessages) {
  stored(message("m1"));
  ASSERT_TRUE(start(turn("t1", {"m1"})).has_value());
  ASSERT_TRUE(update("t1", State::completed).has_value());
  const std::string before = snapshot();
  services_.calls.clear();

  ASSERT_TRUE(update("t1", State::completed).has_value());
  EXPECT_EQ(snapshot(), before);
  // The remaining steps still run.
  EXPECT_EQ(services_.names(),
            (std::vector<std::string>{"mark_auto_continued", "on_turn_settled", "rehold_reservation",
                                      "reconcile_reservations"}));
}

TEST_F(ChatTurnsTest, StartAndEndTimesAreStampedOnce) {
  stored(message("m1"));
  ASSERT_TRUE(start(turn("t1", {"m1"})).has_value());
  ASSERT_TRUE(update("t1", State::running).has_value());
  const std::optional<std::int64_t> started = kNow;
  EXPECT_EQ(turn_times("t1"), std::make_tuple(started, std::optional<std::int64_t>{}));

  clock_.advance(1000);
  ASSERT_TRUE(update("t1", State::reconcile).has_value());
  ASSERT_TRUE(update("t1", State::running, "native-1").has_value());
  EXPECT_EQ(turn_times("t1"), std::make_tuple(started, std::optional<std::int64_t>{}));
  EXPECT_EQ(turn_record("t1").native_turn_id, "native-1");

  clock_.advance(1000);
  ASSERT_TRUE(update("t1", State::completed).has_value());
  const std::optional<std::int64_t> ended = kNow + 2000;
  EXPECT_EQ(turn_times("t1"), std::make_tuple(started, ended));
  clock_.advance(1000);
  ASSERT_TRUE(update("t1", State::completed, "native-2").has_value());
  EXPECT_EQ(turn_times("t1"), std::make_tuple(started, ended));

  // Before 1970 nothing is stamped, and the first later reading still counts.
  stored(message("m2"));
  ASSERT_TRUE(start(turn("t2", {"m2"})).has_value());
  clock_.set_wall_ms(-5);
  ASSERT_TRUE(update("t2", State::running).has_value());
  ASSERT_TRUE(update("t2", State::failed).has_value());
  EXPECT_EQ(turn_times("t2"), std::make_tuple(std::optional<std::int64_t>{}, std::optional<std::int64_t>{}));
}

TEST_F(ChatTurnsTest, MessagesFollowTheTurnsState) {
  struct Case {
    State state;
    const char* accepted_one;  // a message the agent had already accepted
    const char* other;
  };
  const Case cases[] = {
      {State::failed, "processed", "failed"},
      {State::interrupted, "processed", "failed"},
      {State::abandoned, "reconcile", "reconcile"},
      {State::completed, "processed", "processed"},
      {State::planned, "queued", "queued"},
      {State::reconcile, "reconcile", "reconcile"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "t" + std::to_string(++n);
    const std::string accepted = id + "-accepted", other = id + "-other";
    stored(message(accepted));
    stored(message(other));
    ASSERT_TRUE(start(turn(id, {accepted, other}, "s-" + id)).has_value());
    set_message(accepted, lab_state::MessageDelivery::accepted, id);

    ASSERT_TRUE(update(id, c.state).has_value()) << id;
    EXPECT_EQ(delivery_of(accepted), c.accepted_one) << id;
    EXPECT_EQ(delivery_of(other), c.other) << id;
    EXPECT_EQ(store::delivery_text(message_record(other).delivery), c.other) << id;
    EXPECT_EQ(message_record(other).turn_id, id) << id;
  }
}

TEST_F(ChatTurnsTest, OnlyMessagesBoundToTheTurnOrOutOfTheQueueMove) {
  for (const char* id : {"bound", "elsewhere", "unbound-queued", "unbound-writing"}) stored(message(id));
  ASSERT_TRUE(start(turn("t1", {"bound", "elsewhere", "unbound-queued", "unbound-writing"})).has_value());
  set_message("elsewhere", lab_state::MessageDelivery::writing, "t-other");
  set_message("unbound-queued", lab_state::MessageDelivery::queued, std::nullopt);
  set_message("unbound-writing", lab_state::MessageDelivery::writing, std::nullopt);
  const auto elsewhere = message_row("elsewhere");
  const auto unbound_queued = message_row("unbound-queued");

  ASSERT_TRUE(update("t1", State::accepted).has_value());
  EXPECT_EQ(delivery_of("bound"), "accepted");
  EXPECT_EQ(delivery_of("unbound-writing"), "accepted");
  EXPECT_EQ(message_row("elsewhere"), elsewhere);
  EXPECT_EQ(message_row("unbound-queued"), unbound_queued);
}

TEST_F(ChatTurnsTest, TurnProgressDeliversHandoffsAndConfirmsTheReground) {
  authorize([](lab_state::LabState& s) {
    handoff::HandoffContext waiting;
    waiting.command_id = "h-waiting";
    waiting.to_instance_id = "coord";
    handoff::HandoffContext done = waiting;
    done.command_id = "h-done";
    done.status = handoff::HandoffStatus::Processed;
    done.turn_id = "t1";
    s.handoffs = {waiting, done};
    s.context_reground_pending["s1"] =
        lab_state::ContextRegroundPending{"reground-1", "att-1", lab_state::ContextRegroundReason::Compacted, 5, std::nullopt};
  });
  stored(message("m1"));
  ASSERT_TRUE(start(turn("t1", {"m1"}, "s1", lab_state::MessageRole::coordinator)).has_value());
  auto version = state().version;

  ASSERT_TRUE(update("t1", State::running).has_value());
  auto s = state();
  EXPECT_EQ(s.version, ++version);
  EXPECT_EQ(s.handoffs[0].status, handoff::HandoffStatus::Delivered);
  EXPECT_EQ(s.handoffs[1].status, handoff::HandoffStatus::Processed);
  EXPECT_TRUE(s.context_reground_deliveries.at("t1").delivered);
  EXPECT_FALSE(s.context_reground_pending.contains("s1"));

  // Nothing new for the document: no version raise.
  ASSERT_TRUE(update("t1", State::running, "native-1").has_value());
  EXPECT_EQ(state().version, version);

  ASSERT_TRUE(update("t1", State::completed).has_value());
  s = state();
  EXPECT_EQ(s.version, ++version);
  EXPECT_EQ(s.handoffs[0].status, handoff::HandoffStatus::Processed);

  // A retry change reported by the settle step is written with a raise.
  services_.settle_sets_retry_initialized = true;
  ASSERT_TRUE(update("t1", State::completed).has_value());
  s = state();
  EXPECT_EQ(s.version, ++version);
  EXPECT_TRUE(s.coordinator_retry_initialized);
}

TEST_F(ChatTurnsTest, ChangeCallsItsServicesAndClosesActivitiesOfEndedTurns) {
  struct Case {
    State state;
    std::vector<std::string> calls;
    bool closes_activities;
  };
  const Case cases[] = {
      {State::running, {"mark_auto_continued", "on_turn_settled", "rehold_reservation"}, false},
      {State::reconcile, {"mark_auto_continued", "on_turn_settled"}, true},
      {State::failed, {"mark_auto_continued", "on_turn_settled", "reconcile_reservations"}, true},
      {State::completed,
       {"mark_auto_continued", "on_turn_settled", "rehold_reservation", "reconcile_reservations"},
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "t" + std::to_string(++n);
    stored(message("m-" + id));
    ASSERT_TRUE(start(turn(id, {"m-" + id}, "s-" + id)).has_value());
    lab_state::ActivityRecord activity;
    activity.id = "act-" + id;
    activity.turn_id = id;
    activity.instance_id = "coord";
    activity.role = lab_state::MessageRole::executor;
    activity.kind = lab_state::ActivityKind::other;
    activity.status = lab_state::ActivityStatus::started;
    ASSERT_TRUE(store::write_activity(*store_, activity, std::nullopt, false, clock_).has_value());
    services_.calls.clear();

    ASSERT_TRUE(update(id, c.state).has_value()) << id;
    EXPECT_EQ(services_.names(), c.calls) << id;
    const auto status = store_->connection.query_one<std::string>("SELECT status FROM activities WHERE id=?1",
                                                                  "act-" + id);
    EXPECT_EQ(status.value() != "started", c.closes_activities) << id;
  }
}

TEST_F(ChatTurnsTest, FailingChangeLeavesNothingBehind) {
  authorize([](lab_state::LabState& s) {
    handoff::HandoffContext waiting;
    waiting.command_id = "h-waiting";
    waiting.to_instance_id = "coord";
    s.handoffs = {waiting};
  });
  stored(message("m1"));
  ASSERT_TRUE(start(turn("t1", {"m1"}, "s1", lab_state::MessageRole::coordinator)).has_value());

  for (const char* failing : {"mark_auto_continued", "on_turn_settled", "rehold_reservation"}) {
    services_.failures = {{failing, Kind::Busy}};
    const std::string before = snapshot();
    EXPECT_EQ(update("t1", State::running).error(), Kind::Busy) << failing;
    EXPECT_EQ(snapshot(), before) << failing;
  }
  services_.failures = {{"reconcile_reservations", Kind::Storage}};
  const std::string before = snapshot();
  EXPECT_EQ(update("t1", State::completed).error(), Kind::Storage);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(turn_times("t1"), std::make_tuple(std::optional<std::int64_t>{}, std::optional<std::int64_t>{}));
}

TEST_F(ChatTurnsTest, DamagedRowsOfATurnAreReported) {
  stored(message("m1"));
  ASSERT_TRUE(start(turn("t1", {"m1"})).has_value());
  ASSERT_TRUE(store_->connection.execute("UPDATE messages SET record='{' WHERE id='m1'"));
  EXPECT_EQ(update("t1", State::running).error(), Kind::CorruptStore);
  ASSERT_TRUE(store_->connection.execute("DELETE FROM messages WHERE id='m1'"));
  EXPECT_EQ(update("t1", State::running).error(), Kind::Storage);
  ASSERT_TRUE(store_->connection.execute("UPDATE turns SET record='[' WHERE id='t1'"));
  EXPECT_EQ(update("t1", State::running).error(), Kind::CorruptStore);
  EXPECT_EQ(store::active_turns(*store_).error(), Kind::CorruptStore);
}

TEST_F(ChatTurnsTest, TurnReads) {
  for (const char* id : {"m1", "m2", "m3", "m4"}) stored(message(id));
  auto run_turn = [](std::string id, std::string message, std::string session) {
    auto t = turn(std::move(id), {std::move(message)}, std::move(session));
    t.task_id = "task-1";
    t.run_id = "run-1";
    return t;
  };
  ASSERT_TRUE(start(run_turn("t-b", "m1", "s1")).has_value());
  ASSERT_TRUE(start(run_turn("t-a", "m2", "s2")).has_value());
  ASSERT_TRUE(start(turn("t-c", {"m3"}, "s3")).has_value());
  ASSERT_TRUE(update("t-c", State::completed).has_value());

  EXPECT_EQ(ids_of(store::active_turns(*store_).value()), (std::vector<std::string>{"t-a", "t-b"}));

  EXPECT_EQ(store::latest_turn_of_run(*store_, "task-1", "run-1").value()->id, "t-a");
  EXPECT_EQ(store::latest_turn_of_run(*store_, "task-1", "run-2").value(), std::nullopt);

  ASSERT_TRUE(store::record_turn_context_reading(*store_, "t-b", "s1", lab_state::ContextReading{10, 1000, 5}).has_value());
  ASSERT_TRUE(store::record_turn_context_reading(*store_, "t-c", "s3", lab_state::ContextReading{20, 2000, 6}).has_value());
  ASSERT_TRUE(store::record_turn_context_reading(*store_, "t-a", "s2", lab_state::ContextReading{30, std::nullopt, 7}).has_value());
  EXPECT_EQ(ids_of(store::context_turns_of_instance(*store_, "coord", 10).value()),
            (std::vector<std::string>{"t-c", "t-b"}));
  EXPECT_EQ(store::context_turns_of_instance(*store_, "coord", 1)->size(), 1u);
  EXPECT_EQ(store::context_turns_of_instance(*store_, " ", 1).error(), Kind::InvalidInput);

  auto observation = [&](const std::string& attempt, const std::string& record) {
    ASSERT_TRUE(store_->connection.execute(
        "INSERT INTO attempt_observations(attempt,session,record) VALUES(?1,'s1',?2)", attempt, record));
  };
  observation("a1", R"({"instance_id":"coord","confirmed":true,"observed_model":"m-old","launch":{}})");
  observation("a2", R"({"instance_id":"coord","confirmed":true,"observed_model":"m-new","launch":{}})");
  observation("a3", R"({"instance_id":"coord","confirmed":false,"observed_model":"m-unconfirmed","launch":{}})");
  observation("a4",
              R"({"instance_id":"coord","confirmed":true,"observed_model":"m-asked","launch":{"requested_model":"x"}})");
  EXPECT_EQ(store::observed_model_of_instance(*store_, "coord", std::nullopt).value(), "m-new");
  EXPECT_EQ(store::observed_model_of_instance(*store_, "coord", std::string("x")).value(), "m-asked");
  EXPECT_EQ(store::observed_model_of_instance(*store_, "coord", std::string("y")).value(), std::nullopt);
  EXPECT_EQ(store::observed_model_of_instance(*store_, "", std::nullopt).error(), Kind::InvalidInput);
}

// The document side of re-grounding, without a database.
TEST(RegroundTest, StartsCarryTheMarkerAndAcceptanceConfirmsIt) {
  lab_state::LabState state = lab_state::LabState::initial("proj");
  state.version = 7;
  state.context_reground_pending["s1"] =
      lab_state::ContextRegroundPending{"reground-1", "att-1", lab_state::ContextRegroundReason::Compacted, 5, std::nullopt};
  lab_state::ChatTurn first;
  first.id = "t1";
  first.session_id = "s1";
  lab_state::ChatTurn second = first;
  second.id = "t2";

  // Two starts in a row, the first never accepted: the second carries it.
  EXPECT_TRUE(store::carry_pending(state, first).value());
  state.version = 8;
  EXPECT_TRUE(store::carry_pending(state, second).value());
  EXPECT_EQ(state.context_reground_pending.at("s1").carried_by, "t2");
  EXPECT_EQ(state.context_reground_deliveries.at("t1").state_version, 8u);
  EXPECT_EQ(state.context_reground_deliveries.at("t2").state_version, 9u);

  // A newer marker of the session stays when the older delivery is confirmed.
  state.context_reground_pending["s1"].id = "reground-2";
  EXPECT_TRUE(store::confirm_delivery(state, second));
  EXPECT_TRUE(state.context_reground_deliveries.at("t2").delivered);
  EXPECT_FALSE(state.context_reground_deliveries.at("t1").delivered);
  EXPECT_EQ(state.context_reground_pending.at("s1").id, "reground-2");
  EXPECT_FALSE(store::confirm_delivery(state, second));  // only once

  // A delivery of another session is not the turn's to confirm.
  lab_state::ChatTurn moved = first;
  moved.session_id = "s9";
  EXPECT_FALSE(store::confirm_delivery(state, moved));
  EXPECT_TRUE(store::confirm_delivery(state, first));
  EXPECT_EQ(state.context_reground_pending.at("s1").id, "reground-2");
  state.context_reground_pending["s1"].id = "reground-3";
  state.context_reground_deliveries.erase("t1");
  state.context_reground_deliveries["t3"] =
      lab_state::ContextRegroundDelivery{"s1", "reground-3", lab_state::ContextRegroundReason::Compacted, 10, false};
  lab_state::ChatTurn third = first;
  third.id = "t3";
  EXPECT_TRUE(store::confirm_delivery(state, third));
  EXPECT_FALSE(state.context_reground_pending.contains("s1"));

  // Nothing pending, or a summary-only turn: nothing carried.
  EXPECT_FALSE(store::carry_pending(state, third).value());
  state.context_reground_pending["s1"] = lab_state::ContextRegroundPending{"reground-4", "att-1", lab_state::ContextRegroundReason::Resumed, 6,
                                                                std::nullopt};
  third.summary_only = true;
  EXPECT_FALSE(store::carry_pending(state, third).value());
  third.summary_only = false;
  state.version = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(store::carry_pending(state, third).error(), Kind::CorruptStore);
}

}  // namespace
