#include "korvelin-application/session_command.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>

namespace {
namespace app = korvelin::application;
namespace domain = korvelin::domain;
namespace jt = korvelin::json::testing;
namespace sc = korvelin::application::session_command;
using app::ApplicationError;
using app::SessionCommand;
using app::SessionIdentity;
using app::SessionIntent;
using app::SessionRecord;
using app::SessionRunBinding;
using app::SessionState;

SessionIntent intent(std::optional<SessionRunBinding> binding = std::nullopt) {
  return SessionIntent{"p1", "w1", "codex", "0.9.1", "/state/w1", "attempt-1", std::move(binding)};
}

SessionIdentity identity(std::string native = "native-1", std::string session = "session-1") {
  return SessionIdentity{"p1", std::move(session), "w1", "codex", "/state/w1", std::move(native)};
}

// Applies commands in order from no record; fails the test on a refusal.
SessionRecord after(std::initializer_list<SessionCommand> commands, SessionIntent start = intent()) {
  std::optional<SessionRecord> record;
  auto next = app::session::apply_command(record, "session-1", "p1", sc::Prepare{std::move(start)});
  EXPECT_TRUE(next.has_value());
  record = *next;
  for (const SessionCommand& command : commands) {
    next = app::session::apply_command(record, "session-1", "p1", command);
    EXPECT_TRUE(next.has_value()) << app::session::audit_operation(command);
    if (next) record = *next;
  }
  EXPECT_TRUE(app::session::decode_record(*record, "p1", "session-1", record->version));
  return *record;
}

app::Result<SessionRecord> apply(const SessionRecord& record, const SessionCommand& command) {
  return app::session::apply_command(record, "session-1", "p1", command);
}

const SessionCommand kConfirm = sc::ConfirmCreated{identity(), "attempt-1", "0.9.1"};
const SessionCommand kClose1 = sc::CloseAttempt{"attempt-1", "closed cleanly"};
const SessionCommand kVerify = sc::VerifyResume{"verification-1", identity(), "unchanged profile"};
const SessionCommand kResume = sc::BeginResume{"attempt-2", "verification-1", "0.9.2", std::nullopt};

TEST(SessionCommandForm, WritesEachShape) {
  jt::expect_round_trip(SessionCommand{sc::BeginCreation{}}, R"("BeginCreation")");
  jt::expect_round_trip(SessionCommand{sc::Prepare{intent()}},
                        R"({"Prepare":{"project":"p1","instance":"w1","runtime":"codex","runtime_version":"0.9.1",)"
                        R"("private_state_dir":"/state/w1","creation_attempt":"attempt-1","run_binding":null}})");
  jt::expect_round_trip(SessionCommand{kResume},
                        R"({"BeginResume":{"attempt":"attempt-2","verification_id":"verification-1",)"
                        R"("runtime_version":"0.9.2","run_binding":null}})");
  jt::expect_round_trip(SessionCommand{sc::Observe{"attempt-1", "network", "slow"}},
                        R"({"Observe":{"attempt":"attempt-1","category":"network","detail":"slow"}})");
  jt::expect_refusals<SessionCommand>({
      {R"("Observe")", "invalid type: unit variant, expected struct variant"},
      {R"("Begin")",
       "unknown variant `Begin`, expected one of `Prepare`, `BeginCreation`, `RetryCreation`, `ConfirmCreated`, "
       "`VerifyResume`, `BeginResume`, `ConfirmResumed`, `CloseAttempt`, `MarkInterrupted`, `Observe`"},
  });
  EXPECT_EQ(SessionCommand{sc::BeginCreation{}}.write_json().value(), R"("BeginCreation")");
  EXPECT_EQ(app::session::audit_operation(sc::Observe{}), "observation");
  EXPECT_EQ(app::session::audit_operation(sc::MarkInterrupted{}), "mark_interrupted");
  EXPECT_TRUE(app::session::carries_expected_version(sc::BeginResume{}));
  EXPECT_FALSE(app::session::carries_expected_version(sc::CloseAttempt{}));
}

TEST(SessionApplyCommand, LivesThroughCreationAndResume) {
  const SessionRecord prepared = after({}, intent(SessionRunBinding{"t1", "r1", 1}));
  EXPECT_EQ(prepared.version, 1u);
  ASSERT_EQ(prepared.attempts.size(), 1u);
  EXPECT_EQ(prepared.attempts[0].state, SessionState::Planned);
  EXPECT_EQ(prepared.attempts[0].run_binding, (SessionRunBinding{"t1", "r1", 1}));
  EXPECT_EQ(apply(prepared, sc::Prepare{intent()}).error(), ApplicationError::VersionConflict);

  const SessionRecord resumed =
      after({sc::BeginCreation{}, kConfirm, kClose1, kVerify, kResume,
             sc::ConfirmResumed{identity(), "attempt-2", "0.9.2"}});
  EXPECT_EQ(resumed.version, 7u);
  EXPECT_EQ(resumed.native_session_id, "native-1");
  EXPECT_EQ(resumed.attempts.back().state, SessionState::Active);
  EXPECT_EQ(resumed.verifications.at(0).used_by, "attempt-2");
}

TEST(SessionApplyCommand, RefusesInEachCommandsOrder) {
  const SessionRecord prepared = after({});
  const SessionRecord starting = after({sc::BeginCreation{}});
  const SessionRecord active = after({sc::BeginCreation{}, kConfirm});
  const SessionRecord closed = after({sc::BeginCreation{}, kConfirm, kClose1});
  const SessionRecord verified = after({sc::BeginCreation{}, kConfirm, kClose1, kVerify});
  const SessionRecord failed_creation = after({sc::BeginCreation{}, kClose1});
  const SessionRecord reconcile = after({sc::BeginCreation{}, sc::MarkInterrupted{"attempt-1", "lost"}});
  struct Row {
    const char* name;
    const SessionRecord& record;
    SessionCommand command;
    ApplicationError error;
  };
  const Row rows[] = {
      {"begin creation twice", starting, sc::BeginCreation{}, ApplicationError::InvalidTransition},
      {"retry while reconciling", reconcile, sc::RetryCreation{"attempt-2", "0.9.1"},
       ApplicationError::SessionNeedsReconciliation},
      {"retry with a used id", failed_creation, sc::RetryCreation{"attempt-1", "0.9.1"},
       ApplicationError::IdempotencyConflict},
      {"retry with a blank version", failed_creation, sc::RetryCreation{"attempt-2", " "}, ApplicationError::InvalidInput},
      {"retry once confirmed", closed, sc::RetryCreation{"attempt-2", "0.9.1"}, ApplicationError::InvalidTransition},
      {"confirm a planned attempt", prepared, kConfirm, ApplicationError::BindingMismatch},
      {"confirm with another runtime version", starting, sc::ConfirmCreated{identity(), "attempt-1", "1.0"},
       ApplicationError::BindingMismatch},
      {"confirm an unknown attempt", starting, sc::ConfirmCreated{identity(), "attempt-9", "0.9.1"},
       ApplicationError::BindingMismatch},
      {"confirm for another project", starting,
       sc::ConfirmCreated{SessionIdentity{"p2", "session-1", "w1", "codex", "/state/w1", "n"}, "attempt-1", "0.9.1"},
       ApplicationError::ProjectMismatch},
      {"confirm another native session", active, sc::ConfirmCreated{identity("native-2"), "attempt-1", "0.9.1"},
       ApplicationError::BindingMismatch},
      {"confirm a creation as resumed", active, sc::ConfirmResumed{identity(), "attempt-1", "0.9.1"},
       ApplicationError::BindingMismatch},
      {"verify before confirmation", starting, sc::VerifyResume{"verification-1", identity(), "e"},
       ApplicationError::SessionNotConfirmed},
      {"verify twice with one id", verified, kVerify, ApplicationError::IdempotencyConflict},
      {"resume without verification", closed, kResume, ApplicationError::NotFound},
      {"resume while the last attempt is open", active, kResume, ApplicationError::SessionNeedsReconciliation},
      {"resume before confirmation", failed_creation, kResume, ApplicationError::SessionNotConfirmed},
      {"close a planned attempt", prepared, kClose1, ApplicationError::InvalidTransition},
      {"close with blank evidence", active, sc::CloseAttempt{"attempt-1", "   "}, ApplicationError::InvalidInput},
      {"observe an unknown attempt", active, sc::Observe{"attempt-9", "a", "b"}, ApplicationError::BindingMismatch},
      {"interrupt an unknown attempt", active, sc::MarkInterrupted{"attempt-9", "lost"}, ApplicationError::BindingMismatch},
  };
  for (const Row& row : rows) {
    const auto result = apply(row.record, row.command);
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.error) << row.name;
  }
  EXPECT_EQ(app::session::apply_command(std::nullopt, "session-1", "p1", kClose1).error(), ApplicationError::NotFound);
  EXPECT_EQ(app::session::apply_command(std::nullopt, "session-1", "p2", sc::Prepare{intent()}).error(),
            ApplicationError::ProjectMismatch);
}

TEST(SessionApplyCommand, VerificationsAreUsedOnceAndOnlyAfterTheirAttempt) {
  const SessionRecord resumed = after({sc::BeginCreation{}, kConfirm, kClose1, kVerify, kResume,
                                       sc::CloseAttempt{"attempt-2", "done"}});
  // verification-1 was recorded after attempt-1; attempt-2 is now the last.
  EXPECT_EQ(apply(resumed, sc::BeginResume{"attempt-3", "verification-1", "0.9.2", std::nullopt}).error(),
            ApplicationError::InvalidTransition);
  const SessionRecord stale = after({sc::BeginCreation{}, kConfirm, kVerify, kClose1});
  EXPECT_EQ(apply(stale, kResume).has_value(), true);  // after_attempt is attempt-1, still the last
}

TEST(SessionApplyCommand, RepeatsAndNoOpsStillRaiseTheVersion) {
  const SessionRecord closed = after({sc::BeginCreation{}, kConfirm, kClose1});
  const auto again = apply(closed, sc::CloseAttempt{"attempt-1", "other words"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->version, closed.version + 1);
  EXPECT_EQ(again->attempts[0].closure_evidence, "closed cleanly");

  const auto observed = apply(closed, sc::Observe{"attempt-1", "note", "nothing"});
  ASSERT_TRUE(observed);
  SessionRecord expected = closed;
  expected.version += 1;
  EXPECT_EQ(*observed, expected);

  const SessionRecord prepared = after({});
  const auto interrupted = apply(prepared, sc::MarkInterrupted{"attempt-1", "lost"});
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(interrupted->attempts[0].state, SessionState::Planned);

  const SessionRecord active = after({sc::BeginCreation{}, kConfirm});
  const auto confirmed_again = apply(active, kConfirm);
  ASSERT_TRUE(confirmed_again);
  EXPECT_EQ(confirmed_again->attempts[0].state, SessionState::Active);

  SessionRecord at_limit = active;
  at_limit.version = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(apply(at_limit, sc::Observe{"attempt-1", "a", "b"}).error(), ApplicationError::InvalidInput);
}

// The task store's side of the run-binding check, over one task.
struct Store {
  domain::task::Task task;
  std::map<std::pair<std::string, std::string>, app::session::RunSessionBinding> bindings;
  app::Result<void> customization = {};

  app::session::RunBindingReads reads() {
    return {
        [this](std::string_view id) -> app::Result<domain::task::Task> {
          if (id != task.id) return std::unexpected<ApplicationError>(ApplicationError::NotFound);
          return task;
        },
        [this](std::string_view) { return customization; },
        [this](std::string_view t, std::string_view r) -> app::Result<std::optional<app::session::RunSessionBinding>> {
          const auto it = bindings.find({std::string(t), std::string(r)});
          if (it == bindings.end()) return std::optional<app::session::RunSessionBinding>{};
          return std::optional<app::session::RunSessionBinding>{it->second};
        },
    };
  }
};

Store store_with_run() {
  Store store{domain::task::Task::create("p1", "t1", "coord-1", {"Goal", "Scope", {"D"}, {"C"}}), {}, {}};
  EXPECT_TRUE(store.task.authorize("a1", 1, "w1", domain::execution_target::NewRun{}));
  EXPECT_TRUE(store.task.dispatch("r1", "a1", std::nullopt));
  return store;
}

TEST(SessionCheckRunBinding, AdmitsOnlyRunsThatCanTakeInput) {
  const SessionRunBinding binding{"t1", "r1", 1};
  const SessionRecord prepared = after({}, intent(binding));
  const SessionRecord starting = after({sc::BeginCreation{}}, intent(binding));
  {
    Store store = store_with_run();
    EXPECT_TRUE(app::session::check_run_binding(store.reads(), prepared, false));
    EXPECT_TRUE(app::session::check_run_binding(store.reads(), starting, true));
    EXPECT_TRUE(app::session::check_run_binding(store.reads(), after({}), true));  // no binding: nothing to check
  }
  struct Row {
    const char* name;
    std::function<void(Store&)> change;
    const SessionRecord& record;
    bool starts;
    ApplicationError error;
  };
  const SessionRecord other_revision = after({}, intent(SessionRunBinding{"t1", "r1", 2}));
  const SessionRecord zero_revision = [] {
    SessionRecord r = after({});
    r.attempts[0].run_binding = SessionRunBinding{"t1", "r1", 0};
    return r;
  }();
  const SessionRecord unknown_task = after({}, intent(SessionRunBinding{"t9", "r1", 1}));
  const SessionRecord unknown_run = after({}, intent(SessionRunBinding{"t1", "r9", 1}));
  const Row rows[] = {
      {"revision 0", [](Store&) {}, zero_revision, false, ApplicationError::InvalidInput},
      {"unknown task", [](Store&) {}, unknown_task, false, ApplicationError::NotFound},
      {"unknown run", [](Store&) {}, unknown_run, false, ApplicationError::BindingMismatch},
      {"dispatched under another revision", [](Store&) {}, other_revision, false, ApplicationError::BindingMismatch},
      {"unstarted run with an unsatisfied dependency",
       [](Store& s) { s.customization = std::unexpected<ApplicationError>(ApplicationError::DependencyUnsatisfied); },
       prepared, false, ApplicationError::DependencyUnsatisfied},
      {"prepare for a bound run",
       [](Store& s) { s.bindings[{"t1", "r1"}] = {"session-0", "attempt-0"}; }, prepared, false,
       ApplicationError::RunAlreadyBound},
      {"begin for a run bound elsewhere",
       [](Store& s) { s.bindings[{"t1", "r1"}] = {"session-0", "attempt-0"}; }, starting, true,
       ApplicationError::RunAlreadyBound},
      {"paused task", [](Store& s) { ASSERT_TRUE(s.task.pause("hold")); }, starting, true,
       ApplicationError::DeliveryBlocked},
      {"exited run", [](Store& s) { ASSERT_TRUE(s.task.record_exit("r1", domain::ExitOutcome::Failed)); }, starting,
       true, ApplicationError::DeliveryBlocked},
      {"withdrawn run", [](Store& s) { ASSERT_TRUE(s.task.withdraw_run("r1", "c1", std::nullopt, "no", 5)); },
       starting, true, ApplicationError::DeliveryBlocked},
      {"started run behind the current revision",
       [](Store& s) {
         ASSERT_TRUE(s.task.record_started("r1"));
         ASSERT_TRUE(s.task.revise(1, {"Goal 2", "Scope", {"D"}, {"C"}}, "more"));
       },
       starting, true, ApplicationError::DeliveryBlocked},
      {"another instance's run", [](Store& s) { s.task.runs[0].instance_id = "w2"; }, prepared, false,
       ApplicationError::BindingMismatch},
  };
  for (const Row& row : rows) {
    Store store = store_with_run();
    row.change(store);
    const auto result = app::session::check_run_binding(store.reads(), row.record, row.starts);
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.error) << row.name;
  }
  // Prepare for a stale run is allowed: only starting an attempt is blocked.
  Store stale = store_with_run();
  ASSERT_TRUE(stale.task.record_started("r1"));
  ASSERT_TRUE(stale.task.revise(1, {"Goal 2", "Scope", {"D"}, {"C"}}, "more"));
  EXPECT_TRUE(app::session::check_run_binding(stale.reads(), prepared, false));
}

TEST(SessionCheckRunBinding, UnstartedRunBehindIsCurrentWhenTargeted) {
  const SessionRunBinding binding{"t1", "r1", 1};
  const SessionRecord starting = after({sc::BeginCreation{}}, intent(binding));
  Store store = store_with_run();
  ASSERT_TRUE(store.task.revise(1, {"Goal 2", "Scope", {"D"}, {"C"}}, "more"));
  EXPECT_EQ(app::session::check_run_binding(store.reads(), starting, true).error(), ApplicationError::DeliveryBlocked);
  ASSERT_TRUE(store.task.authorize("a2", 2, "w1", domain::execution_target::ExistingRun{"r1"}));
  EXPECT_TRUE(app::session::check_run_binding(store.reads(), starting, true));
}

TEST(SessionCheckRunBinding, ResumeOfTheSessionsOwnClosedAttempt) {
  const SessionRunBinding binding{"t1", "r1", 1};
  const SessionRecord resuming =
      after({sc::BeginCreation{}, kConfirm, kClose1, kVerify,
             sc::BeginResume{"attempt-2", "verification-1", "0.9.2", binding}},
            intent(binding));
  Store store = store_with_run();
  store.bindings[{"t1", "r1"}] = {"session-1", "attempt-1"};
  EXPECT_TRUE(app::session::check_run_binding(store.reads(), resuming, true));
  // The row must name a closed attempt of this very session that served the
  // same run: another session, an unknown attempt or the resuming one is not it.
  for (const auto& [session, attempt] : {std::pair{"session-0", "attempt-1"}, std::pair{"session-1", "attempt-9"},
                                         std::pair{"session-1", "attempt-2"}}) {
    store.bindings[{"t1", "r1"}] = {session, attempt};
    const auto result = app::session::check_run_binding(store.reads(), resuming, true);
    ASSERT_FALSE(result.has_value()) << session << "/" << attempt;
    EXPECT_EQ(result.error(), ApplicationError::RunAlreadyBound) << session << "/" << attempt;
  }
}

}  // namespace
