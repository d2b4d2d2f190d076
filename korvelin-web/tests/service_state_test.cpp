#include "korvelin-web/service/service_state.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "korvelin-runtime/process/process_registry.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-web/service/event_hub.hpp"
#include "korvelin-web/service/lifecycle_journal.hpp"
#include "korvelin-web/tests/service_test_support.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace {

using namespace korvelin::web;
using namespace korvelin::web::service;
namespace json = korvelin::json;
using korvelin::test::get_file;
using korvelin::test::put_file;
using korvelin::test::TempDir;

constexpr std::uint64_t kNow = 1'700'000'000'123;

struct StateFixture : ::testing::Test {
  TempDir dir;
  korvelin::support::FakeClock clock{static_cast<std::int64_t>(kNow)};

  std::expected<std::shared_ptr<ServiceState>, ServiceError> open() {
    return service_state::open({"proj-1", "/work/ws", dir.path()}, "service-abc", clock);
  }
  std::string journal() const { return get_file(dir.path() / "web-lifecycle.jsonl"); }
};

TEST_F(StateFixture, FreshStartWithoutLastShutdown) {
  auto state = open();
  ASSERT_TRUE(state);
  EXPECT_EQ(journal(), R"({"at_ms":1700000000123,"command_id":null,"event":"started","service_id":"service-abc"})"
                       "\n");
  auto status = service_state::snapshot(**state);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->version, "0");
  EXPECT_EQ(status->phase, ServicePhase::Running);
  EXPECT_EQ(status->project_id, "proj-1");
  EXPECT_EQ(status->workspace, "/work/ws");
  EXPECT_FALSE(status->shutdown);
  EXPECT_FALSE(status->last_shutdown);
  EXPECT_EQ(status->descendant_binding, (DescendantBinding{"not_requested", std::nullopt}));
  EXPECT_TRUE((*state)->has_web_dir());
}

TEST_F(StateFixture, LastShutdownIsReadBackOrStopsTheStart) {
  const std::string record =
      R"({"service_id":"service-old","command_id":"external-stop-00","requested_at_ms":5,"completed_at_ms":null,)"
      R"("attempts":1,"acknowledge_unconfirmed":false,"projects":[],"native_helpers_closed":true})";
  put_file(dir.path() / "web-last-shutdown.json", record);
  auto state = open();
  ASSERT_TRUE(state);
  auto status = service_state::snapshot(**state);
  ASSERT_TRUE(status->last_shutdown);
  EXPECT_EQ(records::shutdown_record_to_text(*status->last_shutdown), record);

  for (const std::string& bad : {std::string("{"), std::string(R"({"service_id":"s"})"), std::string("[]")}) {
    put_file(dir.path() / "web-last-shutdown.json", bad);
    auto refused = open();
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), ServiceError::Storage);
  }
  std::filesystem::remove(dir.path() / "web-last-shutdown.json");
  std::filesystem::create_directory(dir.path() / "web-last-shutdown.json");
  EXPECT_FALSE(open());
}

TEST_F(StateFixture, FailedStartedLineStopsTheStart) {
  std::filesystem::create_directory(dir.path() / "web-lifecycle.jsonl");
  auto refused = open();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ServiceError::Storage);
}

TEST_F(StateFixture, BumpVersion) {
  auto state = korvelin::test::make_state(dir.path(), clock);
  struct Case {
    std::string before;
    std::expected<std::string, ServiceError> after;
  };
  const Case cases[] = {
      {"0", "1"},
      {"41", "42"},
      {"18446744073709551614", "18446744073709551615"},
      {"18446744073709551615", std::unexpected(ServiceError::Storage)},
      {"", std::unexpected(ServiceError::InvalidRequest)},
      {"01", std::unexpected(ServiceError::InvalidRequest)},
      {"-1", std::unexpected(ServiceError::InvalidRequest)},
      {"1a", std::unexpected(ServiceError::InvalidRequest)},
      {"18446744073709551616", std::unexpected(ServiceError::InvalidRequest)},
  };
  for (const Case& c : cases) {
    auto locked = state->lock();
    ASSERT_TRUE(locked);
    (*locked)->status.version = c.before;
    auto bumped = service_state::bump_version(**locked);
    if (c.after) {
      ASSERT_TRUE(bumped) << c.before;
      EXPECT_EQ((*locked)->status.version, *c.after);
    } else {
      ASSERT_FALSE(bumped) << c.before;
      EXPECT_EQ(bumped.error(), c.after.error()) << c.before;
      EXPECT_EQ((*locked)->status.version, c.before) << "unchanged";
    }
  }
}

// The version rises by exactly one when the summary or the registry counts
// changed since the last view, and not at all otherwise.
TEST_F(StateFixture, UpdateRuntimeRaisesTheVersionOnlyOnChange) {
  auto state = korvelin::test::make_state(dir.path(), clock);
  namespace registry = korvelin::runtime::process_registry;
  auto summary = [](std::uint64_t checks) {
    return json::Value{{"projects", json::Value::array()}, {"service_checks_active", checks}};
  };
  EXPECT_EQ(service_state::update_runtime(*state, {}, summary(0))->version, "1");  // first view
  EXPECT_EQ(service_state::update_runtime(*state, {}, summary(0))->version, "1");
  auto changed = service_state::update_runtime(*state, {}, summary(2));
  EXPECT_EQ(changed->version, "2");
  EXPECT_EQ(changed->service_checks_active, 2u);
  registry::begin_run();
  auto running = service_state::update_runtime(*state, {}, summary(2));
  EXPECT_EQ(running->version, "3");
  EXPECT_EQ(running->native_capture_active, 1u);
  EXPECT_EQ(service_state::snapshot(*state)->native_capture_active, 1u) << "snapshots read the counts live";
  registry::end_run();
  EXPECT_EQ(service_state::snapshot(*state)->native_capture_active, 0u);
  EXPECT_EQ(service_state::snapshot(*state)->version, "3") << "a snapshot never raises the version";
  EXPECT_EQ(service_state::update_runtime(*state, {}, summary(2))->version, "4");
  // Entries alone are not compared.
  ScopeEntry entry;
  entry.project_id = "p";
  auto with_entry = service_state::update_runtime(*state, {entry}, summary(2));
  EXPECT_EQ(with_entry->version, "4");
  EXPECT_EQ(with_entry->projects.size(), 1u);
}

TEST_F(StateFixture, EventHubGetsServiceEventsInVersionOrder) {
  auto state = korvelin::test::make_state(dir.path(), clock);
  auto hub = std::make_shared<EventHub>();
  service_state::attach_event_hub(*state, hub);
  service_state::attach_event_hub(*state, std::make_shared<EventHub>());  // ignored: the slot is set
  {
    auto locked = state->lock();
    ASSERT_TRUE(service_state::change_phase(**locked, ServicePhase::Stopping));
  }
  auto events = std::get<std::vector<ServiceEvent>>(hub->events_after(0));
  // Folded by kind: the newest "service" event only.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "service");
  EXPECT_EQ(json::dump(events[0].payload), R"({"phase":"stopping","version":1})");
  EXPECT_EQ(hub->seq(), 2u) << "one event on attach, one on the change";

  EXPECT_FALSE(state->stop_signal().is_set());
  service_state::request_stop(*state);
  EXPECT_TRUE(state->stop_signal().is_set());
  EXPECT_TRUE(hub->closed());
}

TEST_F(StateFixture, PoisonedStateLockAnswersStorageError) {
  auto state = korvelin::test::make_state(dir.path(), clock);
  state->poison_for_test();
  EXPECT_EQ(service_state::phase(*state).error(), ServiceError::Storage);
  EXPECT_EQ(service_state::snapshot(*state).error(), ServiceError::Storage);
  EXPECT_EQ(service_state::update_runtime(*state, {}, json::Value::object()).error(), ServiceError::Storage);
  EXPECT_EQ(service_state::shutdown_unconfirmed(*state).error(), ServiceError::Storage);
  EXPECT_EQ(lifecycle_journal::append(*state, "started").error(), ServiceError::Storage);
  auto hub = std::make_shared<EventHub>();
  service_state::attach_event_hub(*state, hub);
  EXPECT_EQ(hub->seq(), 0u) << "nothing published through a poisoned state";
}

TEST_F(StateFixture, ShutdownUnconfirmed) {
  auto state = korvelin::test::make_state(dir.path(), clock);
  auto set_record = [&](std::optional<ShutdownRecord> record) { (*state->lock())->status.shutdown = std::move(record); };
  auto clean = [] {
    ProjectClosure c;
    c.project_id = "p";
    c.paused = true;
    c.closure = "confirmed";
    return c;
  };
  ShutdownRecord record;
  record.native_helpers_closed = true;
  record.projects = {clean()};

  EXPECT_TRUE(*service_state::shutdown_unconfirmed(*state)) << "no record";
  set_record(record);
  EXPECT_FALSE(*service_state::shutdown_unconfirmed(*state));
  auto helpers_open = record;
  helpers_open.native_helpers_closed = false;
  set_record(helpers_open);
  EXPECT_TRUE(*service_state::shutdown_unconfirmed(*state));
  auto with_code = record;
  with_code.projects[0].error_code = "lifecycle_record_failed";
  set_record(with_code);
  EXPECT_TRUE(*service_state::shutdown_unconfirmed(*state)) << "an error code counts here";
  auto acknowledged = record;
  acknowledged.projects[0].closure = "unconfirmed";
  acknowledged.acknowledge_unconfirmed = true;
  set_record(acknowledged);
  EXPECT_TRUE(*service_state::shutdown_unconfirmed(*state)) << "the acknowledgement plays no part";
}

}  // namespace
