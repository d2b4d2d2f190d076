// Session record writes through the engine's dispatcher and the principals
// it registers: the version-first rule both ways, replays and conflicts of
// the application layer as collaboration kinds, and a principal name taken
// over by a second registration.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-application/session_command.hpp"
#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/tests/engine_changes_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
namespace sc = application::session_command;

class SessionRecordsTest : public EngineChangesFixture {
 public:
  application::SessionIntent intent(std::string attempt = "attempt-1") {
    return {std::string(kProject), "inst-c", "codex", "unprobed", "/tmp/profile", std::move(attempt), std::nullopt};
  }
  std::expected<void, Kind> write(const std::string& id, const application::SessionCommand& command, bool first) {
    return engine::write_session_record(e(), id, "s1", command, first);
  }
  std::optional<application::SessionRecord> record() {
    return *application::sqlite::read_session_record(e().task_app->store.connection, kProject, "s1");
  }
};

TEST_F(SessionRecordsTest, LaunchWritesAndTheirRefusals) {
  const std::uint64_t changes = e().local_change_count;
  auto prepared = write("attempt-1-prepare", sc::Prepare{intent()}, true);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().debug_text();
  ASSERT_TRUE(write("attempt-1-begin", sc::BeginCreation{}, true));
  EXPECT_EQ(record()->version, 2u);
  EXPECT_EQ(e().local_change_count, changes + 2);
  // The version read first is part of the stored request: once the record
  // moved on, a start under a used id is refused rather than replayed.
  EXPECT_EQ(write("attempt-1-prepare", sc::Prepare{intent()}, true), std::unexpected(Kind::IdempotencyConflict));
  // The version-first rule is the caller's to keep.
  EXPECT_EQ(write("attempt-1-not-started", sc::CloseAttempt{"attempt-1", "closed"}, true),
            std::unexpected(Kind::InvalidInput));
  EXPECT_EQ(write("attempt-1-retry", sc::RetryCreation{"attempt-1", "unprobed"}, false),
            std::unexpected(Kind::InvalidInput));
  ASSERT_TRUE(write("attempt-1-not-started", sc::CloseAttempt{"attempt-1", "closed"}, false));
  // Other writes are repeated as they were.
  ASSERT_TRUE(write("attempt-1-not-started", sc::CloseAttempt{"attempt-1", "closed"}, false));
  EXPECT_EQ(write("attempt-1-not-started", sc::CloseAttempt{"attempt-1", "other"}, false),
            std::unexpected(Kind::IdempotencyConflict));
  EXPECT_EQ(record()->version, 3u);
  // A registered session is not prepared twice.
  EXPECT_EQ(write("attempt-2-prepare", sc::Prepare{intent("attempt-2")}, true), std::unexpected(Kind::VersionConflict));
  e().closed = true;
  EXPECT_EQ(write("attempt-1-begin", sc::BeginCreation{}, true), std::unexpected(Kind::NotFound));
}

TEST_F(SessionRecordsTest, PrincipalsAreRegisteredForTheEnginesProject) {
  const domain::Principal session{"another-project", "lab-channel", domain::role::SessionRuntime{"s1", "a1", "inst-c"}};
  ASSERT_TRUE(engine::register_channel_principal(e(), "session-a1", session));
  EXPECT_EQ(e().principals->lookup("session-a1"),
            (domain::Principal{std::string(kProject), "lab-channel", domain::role::SessionRuntime{"s1", "a1", "inst-c"}}));
  const domain::Principal run{std::string(kProject), "lab-channel", domain::role::Runtime{"t1", "r1", "inst-w"}};
  ASSERT_TRUE(engine::register_channel_principal(e(), "session-a1", run));
  EXPECT_EQ(e().principals->lookup("session-a1"), run);
}

}  // namespace
}  // namespace korvelin::collab::testing
