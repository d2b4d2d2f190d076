// Repair of resolved but unmoved session recoveries, on a real
// collaboration.sqlite beside a real lab.sqlite whose session commands
// closed the recovered attempts.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "korvelin-application/service/session_commands.hpp"
#include "korvelin-application/tests/service_fixture.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/commands/recovery_repair.hpp"

namespace korvelin::collab::testing {
namespace {

namespace app = application;
namespace sc = app::session_command;
using Kind = vocab::CollaborationErrorKind;

lab_state::SessionRecoveryRecord recovery(std::string session, std::string instance,
                                          std::vector<std::string> turns = {}) {
  lab_state::SessionRecoveryRecord r;
  r.request = {std::move(session), lab_state::SessionRecoveryAction::ConfirmEnded, true, true, "checked by hand"};
  r.instance_id = std::move(instance);
  r.attempt_id = "a1";
  r.turns = std::move(turns);
  r.handoff = "handoff text";
  return r;
}

class RecoveryRepairTest : public app::testing::ServiceTest {
 public:
  void SetUp() override {
    ServiceTest::SetUp();
    auto opened = store::open_collaboration_store(dir_.file("collaboration.sqlite"), app::sqlite::testing::kProject, true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }
  store::CollaborationStore& s() { return *store_; }

  // A native session of `instance` whose creation attempt a1 the recovery
  // `key` closed (its command `key`-close-owned).
  void closed_session(const std::string& session, const std::string& instance, const std::string& close_id,
                      std::optional<app::SessionRunBinding> run = std::nullopt) {
    const std::string dir = "/state/" + session;
    auto command = [&](std::string id, std::optional<std::uint64_t> expected, app::SessionCommand change) {
      auto done = app::session::execute_command(service(), app::testing::kDispatcher,
                                                {std::move(id), session, expected, std::move(change)});
      ASSERT_TRUE(done.has_value()) << vocab::application_error_text(done.error());
    };
    command(session + "-prepare", 0,
            sc::Prepare{{std::string(app::sqlite::testing::kProject), instance, "codex", "1.0", dir, "a1", run}});
    command(session + "-begin", 1, sc::BeginCreation{});
    command(session + "-confirm", std::nullopt,
            sc::ConfirmCreated{{std::string(app::sqlite::testing::kProject), session, instance, "codex", dir,
                                "native-" + session},
                               "a1",
                               "1.0"});
    command(close_id, std::nullopt, sc::CloseAttempt{"a1", "process gone"});
  }
  // A turn of the recovered attempt in the given state.
  void turn_row(const std::string& id, const lab_state::SessionRecoveryRecord& r,
                lab_state::ChatTurnState state = lab_state::ChatTurnState::abandoned,
                std::optional<std::string> task = std::nullopt, std::optional<std::string> run = std::nullopt) {
    lab_state::ChatTurn t;
    t.id = id;
    t.instance_id = r.instance_id;
    t.session_id = r.request.session_id;
    t.attempt_id = r.attempt_id;
    t.role = lab_state::MessageRole::executor;
    t.task_id = std::move(task);
    t.run_id = std::move(run);
    t.state = state;
    ASSERT_TRUE(s().connection.execute("INSERT INTO turns(id,session,active,record) VALUES(?1,?2,0,?3)", id,
                                       t.session_id, json::to_text(t)));
  }
  // The recover command `key` (stored with an expected version unless told
  // otherwise) that put the recovery in place, and its resolution command
  // journalled without the document having been changed.
  void pending(const std::string& key, const lab_state::SessionRecoveryRecord& r, bool with_version = true,
               bool resolved = true) {
    const std::uint64_t version = state().version;
    const store::ExpectedVersion expected = with_version ? store::ExpectedVersion(version) : std::nullopt;
    const store::Change<void> add = [&](lab_state::LabState& st) -> store::StoreResult<void> {
      st.session_recoveries[key] = r;
      return {};
    };
    ASSERT_TRUE(store::execute_command<void>(
        s(), key, expected, store::CommandRequest::write_with_record(expected, r.request).value(), add));
    if (resolved) resolve(key, store::CommandRequest::write_with_record(std::nullopt, r.request).value());
  }
  void resolve(const std::string& key, const std::string& request) {
    ASSERT_TRUE(s().connection.execute("INSERT INTO lab_commands(id,request) VALUES(?1,?2)", key + "-resolved",
                                       request));
  }
  lab_state::LabState state() { return store::read_lab_state(s()).value(); }
  // The repair commands in journal order: their requests.
  std::vector<std::string> repairs() {
    std::vector<std::string> out;
    auto rows = s().connection.query_all<std::string, std::string>(
        "SELECT id,request FROM lab_commands WHERE id LIKE 'recovery-result-repair-%' ORDER BY rowid");
    EXPECT_TRUE(rows.has_value());
    for (const auto& [id, request] : rows.value_or(decltype(rows)::value_type{})) {
      EXPECT_EQ(id.size(), std::string("recovery-result-repair-").size() + 32) << id;
      out.push_back(request);
    }
    return out;
  }
  store::StoreResult<void> run_repair() { return commands::repair_recovery_results(s(), service()); }

  std::optional<store::CollaborationStore> store_;
};

TEST_F(RecoveryRepairTest, AStuckRecoveryIsMovedByItsOwnCommandOnce) {
  const lab_state::SessionRecoveryRecord r = recovery("s1", "coord-1", {"turn-1", "turn-2"});
  closed_session("s1", "coord-1", "rec-1-close-owned");
  turn_row("turn-1", r);
  turn_row("turn-2", r);
  pending("rec-1", r);
  const std::uint64_t version = state().version;

  ASSERT_TRUE(run_repair().has_value());
  const lab_state::LabState after = state();
  EXPECT_TRUE(after.session_recoveries.empty());
  ASSERT_EQ(after.session_recovery_results.count("rec-1"), 1u);
  EXPECT_EQ(after.session_recovery_results.at("rec-1"), r);
  EXPECT_EQ(after.version, version + 1);
  const std::vector<std::string> written = repairs();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], "[null,[\"resolved_session_recovery\",\"rec-1\"," + json::to_text(r) + "]]");

  // Nothing is left to move: a second run writes nothing.
  ASSERT_TRUE(run_repair().has_value());
  EXPECT_EQ(state().version, version + 1);
  EXPECT_EQ(repairs().size(), 1u);
}

TEST_F(RecoveryRepairTest, RecoveriesThatFailACheckStayPending) {
  // Each key fails exactly one check; the operation succeeds and moves none.
  lab_state::SessionRecoveryRecord not_stopped = recovery("s-a", "coord-1");
  not_stopped.request.process_stopped = false;
  closed_session("s-a", "coord-1", "a-not-stopped-close-owned");
  pending("a-not-stopped", not_stopped);

  lab_state::SessionRecoveryRecord unchecked = recovery("s-b", "coord-1");
  unchecked.request.effects_checked = false;
  closed_session("s-b", "coord-1", "b-unchecked-close-owned");
  pending("b-unchecked", unchecked);

  const lab_state::SessionRecoveryRecord no_version = recovery("s-c", "coord-1");
  closed_session("s-c", "coord-1", "c-no-version-close-owned");
  pending("c-no-version", no_version, /*with_version=*/false);

  const lab_state::SessionRecoveryRecord unresolved = recovery("s-d", "coord-1");
  closed_session("s-d", "coord-1", "d-unresolved-close-owned");
  pending("d-unresolved", unresolved, true, /*resolved=*/false);

  // No closing command at all.
  pending("e-not-closed", recovery("s-e", "coord-1"));

  // The closing command closed another attempt than the recovery's: the
  // task store finds no closing command for this attempt.
  lab_state::SessionRecoveryRecord other_attempt = recovery("s-f", "coord-1");
  other_attempt.attempt_id = "a9";
  closed_session("s-f", "coord-1", "f-other-attempt-close-owned");
  pending("f-other-attempt", other_attempt);

  const lab_state::SessionRecoveryRecord other_instance = recovery("s-g", "w1");
  closed_session("s-g", "coord-1", "g-other-instance-close-owned");
  pending("g-other-instance", other_instance);

  const lab_state::SessionRecoveryRecord running_turn = recovery("s-h", "coord-1", {"h-turn"});
  closed_session("s-h", "coord-1", "h-running-turn-close-owned");
  turn_row("h-turn", running_turn, lab_state::ChatTurnState::running);
  pending("h-running-turn", running_turn);

  // Without a worker, the turns must carry no task and no run.
  const lab_state::SessionRecoveryRecord task_turn = recovery("s-i", "coord-1", {"i-turn"});
  closed_session("s-i", "coord-1", "i-task-turn-close-owned");
  turn_row("i-turn", task_turn, lab_state::ChatTurnState::abandoned, "t1", "r1");
  pending("i-task-turn", task_turn);

  // A key so long that its resolution id could never be journalled.
  const std::string long_key = "j" + std::string(509, 'k');
  pending(long_key, recovery("s-j", "coord-1"), true, /*resolved=*/false);

  const lab_state::LabState before = state();
  ASSERT_EQ(before.session_recoveries.size(), 10u);
  ASSERT_TRUE(run_repair().has_value());
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(repairs().empty());
}

struct DamagedCase {
  const char* name;
  std::function<void(RecoveryRepairTest&)> arrange;
  Kind kind;
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class RecoveryRepairFailureTest : public RecoveryRepairTest, public ::testing::WithParamInterface<DamagedCase> {};

// Each ends the operation with its kind and leaves the document as it was.
TEST_P(RecoveryRepairFailureTest, EndsTheOperation) {
  GetParam().arrange(*this);
  const lab_state::LabState before = state();
  const auto repaired = run_repair();
  ASSERT_FALSE(repaired.has_value());
  EXPECT_EQ(repaired.error(), GetParam().kind);
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(repairs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    DamagedOrConflictingRecords, RecoveryRepairFailureTest,
    ::testing::Values(
        DamagedCase{"recover request that is not JSON",
                    [](RecoveryRepairTest& t) {
                      t.pending("rec", recovery("s1", "coord-1"));
                      ASSERT_TRUE(t.s().connection.execute("UPDATE lab_commands SET request='[1,{' WHERE id='rec'"));
                    },
                    Kind::CorruptStore},
        DamagedCase{"resolution journalled with another request",
                    [](RecoveryRepairTest& t) {
                      lab_state::SessionRecoveryRecord r = recovery("s1", "coord-1");
                      t.pending("rec", r, true, false);
                      r.request.reason = "another reason";
                      t.resolve("rec", store::CommandRequest::write_with_record(std::nullopt, r.request).value());
                    },
                    Kind::IdempotencyConflict},
        DamagedCase{"listed turn without a row, after one that does not match",
                    [](RecoveryRepairTest& t) {
                      const lab_state::SessionRecoveryRecord r = recovery("s1", "coord-1", {"running", "missing"});
                      t.closed_session("s1", "coord-1", "rec-close-owned");
                      t.turn_row("running", r, lab_state::ChatTurnState::running);
                      t.pending("rec", r);
                    },
                    Kind::NotFound}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(RecoveryRepairTest, LaterResolutionsAreRepairedFirst) {
  const lab_state::SessionRecoveryRecord first = recovery("s1", "coord-1");
  const lab_state::SessionRecoveryRecord second = recovery("s2", "coord-1");
  closed_session("s1", "coord-1", "rec-a-close-owned");
  closed_session("s2", "coord-1", "rec-b-close-owned");
  pending("rec-a", first, true, false);
  pending("rec-b", second, true, false);
  // rec-b's resolution is journalled before rec-a's.
  resolve("rec-b", store::CommandRequest::write_with_record(std::nullopt, second.request).value());
  resolve("rec-a", store::CommandRequest::write_with_record(std::nullopt, first.request).value());

  ASSERT_TRUE(run_repair().has_value());
  const std::vector<std::string> written = repairs();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find("\"rec-a\""), std::string::npos);
  EXPECT_NE(written[1].find("\"rec-b\""), std::string::npos);
  EXPECT_EQ(state().session_recovery_results.size(), 2u);
}

TEST_F(RecoveryRepairTest, AWorkerRecoveryNeedsTheRunBindingOfItsAttempt) {
  dispatched();  // t1 with run r1 dispatched to w1
  lab_state::SessionRecoveryRecord r = recovery("s1", "w1", {"turn-1"});
  r.worker = lab_state::WorkerAssignment{"t1", "r1", "w1", 1, "auth-1", "s1"};
  closed_session("s1", "w1", "rec-close-owned", app::SessionRunBinding{"t1", "r1", 1});
  turn_row("turn-1", r, lab_state::ChatTurnState::abandoned, "t1", "r1");
  pending("rec", r);
  // The same recovery naming another run stays pending.
  lab_state::SessionRecoveryRecord other_run = r;
  other_run.worker->run_id = "r2";
  pending("rec-other-run", other_run);

  ASSERT_TRUE(run_repair().has_value());
  const lab_state::LabState after = state();
  EXPECT_EQ(after.session_recovery_results.count("rec"), 1u);
  EXPECT_EQ(after.session_recoveries.count("rec-other-run"), 1u);
}

TEST_F(RecoveryRepairTest, ANewCoordinatorSessionBecomesTheCoordinatorsRecovery) {
  lab_state::SessionRecoveryRecord r = recovery("s1", "coord-1");
  r.request.action = lab_state::SessionRecoveryAction::NewCoordinatorSession;
  closed_session("s1", "coord-1", "rec-close-owned");
  const store::Change<void> coordinator = [](lab_state::LabState& st) -> store::StoreResult<void> {
    st.coordinator = lab_state::Coordinator{"coord-1", std::nullopt};
    return {};
  };
  ASSERT_TRUE(store::execute_command<void>(s(), "set-coordinator", std::nullopt, std::string("[null,\"c\"]"),
                                           coordinator));
  pending("rec", r);
  ASSERT_TRUE(run_repair().has_value());
  EXPECT_EQ(state().coordinator_session_recovery, "rec");
}

TEST(SessionRecoveryCompletionTest, MovesOnlyTheExpectedRecord) {
  lab_state::LabState state = lab_state::LabState::initial("proj");
  const lab_state::SessionRecoveryRecord r = recovery("s1", "coord-1");
  lab_state::SessionRecoveryRecord other = r;
  other.handoff = "another";
  EXPECT_EQ(recovery::complete_session_recovery(state, "k", r).error(), Kind::IdempotencyConflict);  // empty map
  state.session_recoveries["k"] = r;
  EXPECT_EQ(recovery::complete_session_recovery(state, "k", other).error(), Kind::IdempotencyConflict);
  state.session_recovery_results["k"] = other;
  const lab_state::LabState unchanged = state;
  EXPECT_EQ(recovery::complete_session_recovery(state, "k", r).error(), Kind::IdempotencyConflict);
  EXPECT_EQ(state, unchanged);
  state.session_recovery_results["k"] = r;  // an equal result does not stop the move
  ASSERT_TRUE(recovery::complete_session_recovery(state, "k", state.session_recoveries["k"]).has_value());
  EXPECT_TRUE(state.session_recoveries.empty());
  EXPECT_EQ(state.session_recovery_results.at("k"), r);
  EXPECT_EQ(recovery::complete_session_recovery(state, "k", r).error(), Kind::IdempotencyConflict);  // twice
}

}  // namespace
}  // namespace korvelin::collab::testing
