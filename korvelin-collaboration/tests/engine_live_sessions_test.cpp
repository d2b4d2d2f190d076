// The engine's live-session table: the stop and retry views of runs, the
// admission operations on the table, and the start-up admission reason.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/approval_reason/approval_reason.hpp"
#include "korvelin-collaboration/engine/live_sessions.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/stop_state/stop_state.hpp"

namespace korvelin::collab {
namespace {

using Kind = vocab::CollaborationErrorKind;

engine::NativeRetrySnapshot retry(int attempt) {
  return engine::NativeRetrySnapshot{{"attempt", attempt}, {"max_attempts", 3}, {"phase", "waiting"}};
}

// One live session as a row of a table.
struct Spec {
  std::string id;
  std::optional<std::string> run = std::nullopt;  // served for task t1; none: the coordinator's session
  std::optional<std::string> turn = std::nullopt;
  bool stop = false;
  bool closing = false;
  bool exited = false;
  std::optional<int> retrying = std::nullopt;  // the channel's report
};

engine::Engine table_of(const std::vector<Spec>& specs) {
  engine::Engine table;
  table.project.project_id = "p";
  for (const Spec& spec : specs) {
    engine::LiveSession session;
    session.attempt_id = "att-" + spec.id;
    if (spec.run) session.assignment = engine::SessionAssignment{"t1", *spec.run, 1};
    session.active_turn = spec.turn;
    session.stop_requested = spec.stop;
    session.ending = spec.closing;
    session.process_closed = spec.exited;
    session.native_started = true;
    auto channel = std::make_unique<engine::testing::FakeNativeChannel>();
    if (spec.retrying) channel->retry = retry(*spec.retrying);
    session.channel = std::move(channel);
    table.live_sessions.emplace(spec.id, std::move(session));
  }
  return table;
}

engine::ReconcileEntry entry(std::string session, std::optional<std::string> turn, engine::StopProgress state) {
  std::string attempt = "att-" + session;
  return engine::ReconcileEntry{lab_state::ControlBinding{std::move(session), std::move(attempt), std::move(turn)},
                                state};
}

TEST(StopState, ReconcileEntriesOfLiveSessions) {
  constexpr auto stopping = engine::StopProgress::stopping;
  constexpr auto reconcile = engine::StopProgress::reconcile;
  struct Row {
    const char* name;
    std::vector<Spec> sessions;
    std::map<std::string, engine::ReconcileEntry> expected;
  };
  const Row rows[] = {
      {"a running run whose stop nobody asked for", {{"s1", "r1", "turn-1"}}, {}},
      {"a stopping coordinator session serves no run", {{"s1", std::nullopt, "turn-1", true}}, {}},
      {"stop requested: waits for the turn", {{"s1", "r1", "turn-1", true}}, {{"r1", entry("s1", "turn-1", stopping)}}},
      {"stop requested, process being closed", {{"s1", "r1", "turn-1", true, true}},
       {{"r1", entry("s1", "turn-1", reconcile)}}},
      {"stop requested without a turn", {{"s1", "r1", std::nullopt, true}},
       {{"r1", entry("s1", std::nullopt, stopping)}}},
      {"an exited session is done", {{"s1", "r1", "turn-1", true, true, true}}, {}},
      {"a later session of the same run replaces an earlier one",
       {{"s1", "r1", "turn-1", true, true}, {"s2", "r1", "turn-2", true}, {"s3", "r0", std::nullopt, true}},
       {{"r0", entry("s3", std::nullopt, stopping)}, {"r1", entry("s2", "turn-2", stopping)}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(stop_state::reconcile_entries(table_of(row.sessions)), row.expected) << row.name;
  }
}

TEST(StopState, StartsAwaitingTheirClosureNeedReconciliation) {
  engine::Engine table = table_of({{"s1", "r1", "turn-1", true}, {"s2", "r2", "turn-2", true}});
  table.unconfirmed_closures.emplace("s9", engine::UnconfirmedClosure{"att-s9", "t1", "r1", std::nullopt});
  table.unconfirmed_closures.emplace("s8",
                                     engine::UnconfirmedClosure{"att-s8", std::nullopt, "r3", std::nullopt});  // not a run's start
  EXPECT_EQ(
      stop_state::reconcile_entries(table),
      (std::map<std::string, engine::ReconcileEntry>{{"r1", entry("s9", std::nullopt, engine::StopProgress::reconcile)},
                                                     {"r2", entry("s2", "turn-2", engine::StopProgress::stopping)}}));
}

TEST(StopState, RetriesOfRunsAndOfTheCoordinator) {
  struct Row {
    const char* name;
    std::vector<Spec> sessions;
    std::map<std::string, engine::NativeRetrySnapshot> runs;
    std::optional<engine::NativeRetrySnapshot> coordinator;
  };
  const Row rows[] = {
      {"a run's turn retried by the agent", {{"s1", "r1", "turn-1", false, false, false, 2}}, {{"r1", retry(2)}},
       std::nullopt},
      {"no retry reported", {{"s1", "r1", "turn-1"}}, {}, std::nullopt},
      {"no turn running", {{"s1", "r1", std::nullopt, false, false, false, 2}}, {}, std::nullopt},
      {"exited", {{"s1", "r1", "turn-1", false, false, true, 2}}, {}, std::nullopt},
      {"stopping sessions still report", {{"s1", "r1", "turn-1", true, false, false, 2}}, {{"r1", retry(2)}},
       std::nullopt},
      {"a later session of the same run replaces an earlier one",
       {{"s1", "r1", "turn-1", false, false, false, 1}, {"s2", "r1", "turn-2", false, false, false, 2}},
       {{"r1", retry(2)}}, std::nullopt},
      {"the coordinator's retry", {{"c1", std::nullopt, "turn-c", false, false, false, 3}}, {}, retry(3)},
      {"the first coordinator session with a turn answers, even with none",
       {{"c1", std::nullopt, "turn-c"}, {"c2", std::nullopt, "turn-d", false, false, false, 3}}, {}, std::nullopt},
      {"a coordinator session without a turn is passed over",
       {{"c1", std::nullopt, std::nullopt, false, false, false, 1}, {"c2", std::nullopt, "turn-d", false, false, false, 3}},
       {}, retry(3)},
  };
  for (const Row& row : rows) {
    const engine::Engine table = table_of(row.sessions);
    EXPECT_EQ(stop_state::live_session_entries(table), row.runs) << row.name;
    EXPECT_EQ(stop_state::coordinator_native_retry(table), row.coordinator) << row.name;
  }
}

// ---- admissions

const admission_pool::AdmissionInstance kCodex{"w1", vocab::AgentRuntime::codex()};

admission_pool::AdmissionTicket working_ticket(const std::shared_ptr<admission_pool::AdmissionPool>& pool,
                                               std::string key) {
  auto ticket = pool->try_admit(std::move(key), "p", kCodex, true);
  EXPECT_TRUE(ticket.has_value());
  return ticket ? std::move(*ticket) : admission_pool::AdmissionTicket{};
}

std::uint64_t working(const std::shared_ptr<admission_pool::AdmissionPool>& pool) {
  const auto usage = pool->snapshot();
  EXPECT_TRUE(usage.has_value());
  return usage ? usage->working_sessions : 0;
}

TEST(LiveSessionAdmissions, OnlyIdleSessionsGiveUpTheirWorkingMarks) {
  auto pool = admission_pool::AdmissionPool::create();
  struct Row {
    const char* name;
    Spec spec;
    bool ready;
    bool cleared;
  };
  const Row rows[] = {
      {"idle and ready", {"s1", "r1"}, true, true},
      {"idle coordinator session", {"s2"}, true, true},
      {"running a turn", {"s3", "r1", "turn-1"}, true, false},
      {"not ready yet", {"s4", "r1"}, false, false},
      {"stopping", {"s5", "r1", std::nullopt, true}, true, false},
      {"ended", {"s6", "r1", std::nullopt, false, false, true}, true, false},
  };
  for (const Row& row : rows) {
    engine::Engine table = table_of({row.spec});
    engine::LiveSession& session = table.live_sessions.begin()->second;
    session.native_started = row.ready;
    session.admission_ticket = working_ticket(pool, row.spec.id);
    ASSERT_TRUE(engine::clear_idle_admissions(table).has_value()) << row.name;
    EXPECT_EQ(working(pool), row.cleared ? 0u : 1u) << row.name;
  }

  engine::Engine empty;
  EXPECT_TRUE(engine::clear_idle_admissions(empty).has_value());
  engine::Engine without_admission = table_of({{"s1", "r1"}});
  EXPECT_TRUE(engine::clear_idle_admissions(without_admission).has_value());
}

TEST(LiveSessionAdmissions, TheFirstFailureEndsTheWalk) {
  auto pool = admission_pool::AdmissionPool::create();
  {
    // The first session's slot was given back already: the pool has no
    // entry for its key.
    engine::Engine table = table_of({{"s1", "r1"}, {"s2", "r2"}});
    table.live_sessions.at("s1").admission_ticket = working_ticket(pool, "k1");
    table.live_sessions.at("s1").admission_ticket->release();
    table.live_sessions.at("s2").admission_ticket = working_ticket(pool, "k2");
    EXPECT_EQ(engine::clear_idle_admissions(table).error(), Kind::InvalidTransition);
    EXPECT_EQ(working(pool), 1u);  // s2 was not visited
  }
  {
    auto broken = admission_pool::AdmissionPool::create();
    engine::Engine table = table_of({{"s1", "r1"}, {"s2", "r2"}});
    table.live_sessions.at("s1").admission_ticket = working_ticket(broken, "k1");
    table.live_sessions.at("s2").admission_ticket = working_ticket(pool, "k3");
    broken->break_for_test();
    EXPECT_EQ(engine::clear_idle_admissions(table).error(), Kind::Storage);
    EXPECT_EQ(working(pool), 1u);  // s2 keeps its mark
  }
}

TEST(LiveSessionAdmissions, APoolIsAttachedOnlyWhileNothingRuns) {
  auto shared = admission_pool::AdmissionPool::create();
  {
    engine::Engine table;
    const auto own = table.admission_pool;
    ASSERT_TRUE(engine::attach_admission_pool(table, shared).has_value());
    EXPECT_EQ(table.admission_pool, shared);
    EXPECT_EQ(own.use_count(), 1);  // the engine let go of its own pool
  }
  {
    engine::Engine table = table_of({{"s1", "r1", std::nullopt, false, false, true}, {"s2"}});
    const auto own = table.admission_pool;
    EXPECT_EQ(engine::attach_admission_pool(table, shared).error(), Kind::InvalidTransition);
    EXPECT_EQ(table.admission_pool, own);
    EXPECT_EQ(shared.use_count(), 1);  // the offered handle was let go
    table.live_sessions.at("s2").process_closed = true;
    table.unconfirmed_closures.emplace("s9", engine::UnconfirmedClosure{"att-s9", "t1", "r9", std::nullopt});
    EXPECT_EQ(engine::attach_admission_pool(table, shared).error(), Kind::InvalidTransition);
    EXPECT_EQ(table.admission_pool, own);
    table.unconfirmed_closures.clear();
    ASSERT_TRUE(engine::attach_admission_pool(table, shared).has_value());
    EXPECT_EQ(table.admission_pool, shared);
  }
}

std::string reason(const std::expected<std::optional<std::string_view>, Kind>& answer) {
  if (!answer) return "error " + std::string(answer.error().code());
  return *answer ? std::string(**answer) : "admitted";
}

TEST(StartupAdmission, OneStartPerSchedulingStepThenThePool) {
  engine::Engine table;
  table.project.project_id = "p";
  ASSERT_TRUE(table.admission_pool->configure({std::nullopt, {{"p", "w1", 1}}, {}}).has_value());
  struct Row {
    const char* name;
    bool in_step;
    std::uint8_t left;
    bool start;
    const char* expected;
  };
  const Row rows[] = {
      {"the step's one start", true, 1, true, "admitted"},
      {"a second start in the same step, the pool being free", true, 0, true, "startup_queue"},
      {"a turn of a running process in that step", true, 0, false, "admitted"},
      {"a start outside a step", false, 0, true, "admitted"},
  };
  for (const Row& row : rows) {
    table.startup_queue_active = row.in_step;
    table.startup_launches_left = row.left;
    EXPECT_EQ(reason(approval_reason::admission_or_startup(table, kCodex, row.start)), row.expected) << row.name;
  }

  // The pool's own reasons once the step allows a start.
  table.startup_queue_active = false;
  auto busy = working_ticket(table.admission_pool, "k1");
  EXPECT_EQ(reason(approval_reason::admission_or_startup(table, kCodex, true)), "instance_parallel_limit");
  ASSERT_TRUE(table.admission_pool->configure({1u, {}, {}}).has_value());
  EXPECT_EQ(reason(approval_reason::admission_or_startup(table, kCodex, true)), "global_process_limit");
  EXPECT_EQ(reason(approval_reason::admission_or_startup(table, kCodex, false)), "admitted");
  table.admission_pool->break_for_test();
  EXPECT_EQ(reason(approval_reason::admission_or_startup(table, kCodex, false)), "error storage_error");
  // Inside a step without allowance the pool is not asked at all.
  table.startup_queue_active = true;
  EXPECT_EQ(reason(approval_reason::admission_or_startup(table, kCodex, true)), "startup_queue");
}

}  // namespace
}  // namespace korvelin::collab
