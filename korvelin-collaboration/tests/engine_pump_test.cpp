// The pump pass on real stores: a quiet conversation is skipped without a
// query inside the quiet window and runs fully after it or after any write;
// every kind of unfinished work keeps it busy (an approval only while the
// Lab itself must act on it); the scheduling step runs with one start-up
// allowance; the first failure ends the pass with its kind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-collaboration/engine/instance_settings.hpp"
#include "korvelin-collaboration/engine/pump.hpp"
#include "korvelin-collaboration/engine/selection.hpp"
#include "korvelin-collaboration/engine/send.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/tests/engine_pump_fixture.hpp"
#include "korvelin-collaboration/tests/statement_log.hpp"

namespace korvelin::collab {
namespace {

using engine::Kind;
using engine::Status;
using testing::PumpFixture;
using Json = json::Value;

class PumpTest : public PumpFixture {};

TEST_F(PumpTest, QuietConversationIsSkippedWithoutAQueryInsideTheWindow) {
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  ASSERT_TRUE(e().idle_mark.at.has_value());
  EXPECT_TRUE(engine::is_quiet(e()));
  const std::vector<std::string> first_pass = services().calls;
  EXPECT_FALSE(first_pass.empty());

  services().calls.clear();
  clock().advance(100);
  {
    testing::StatementLog collab(e().collab->connection);
    testing::StatementLog tasks(e().task_app->store.connection);
    ASSERT_TRUE(engine::pump_conversation(e()).has_value());
    EXPECT_TRUE(collab.texts().empty());
    EXPECT_TRUE(tasks.texts().empty());
  }
  EXPECT_TRUE(services().calls.empty());

  // Past the window the pass runs again and, still quiet, renews the mark.
  clock().advance(500);
  EXPECT_FALSE(engine::is_quiet(e()));
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  EXPECT_EQ(services().calls, first_pass);
  EXPECT_TRUE(engine::is_quiet(e()));
}

TEST_F(PumpTest, AnyWriteEndsTheQuietWindow) {
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"conversation database", [&] { seed([](lab_state::LabState& state) { state.parallel_limit = 3; }); }},
      {"task store through the engine", [&] { ++e().local_change_count; }},
  };
  for (const auto& [name, write] : writes) {
    ASSERT_TRUE(engine::pump_conversation(e()).has_value());
    ASSERT_TRUE(engine::is_quiet(e())) << name;
    write();
    EXPECT_FALSE(engine::is_quiet(e())) << name;
    services().calls.clear();
    ASSERT_TRUE(engine::pump_conversation(e()).has_value());
    EXPECT_FALSE(services().calls.empty()) << name;
  }
}

TEST_F(PumpTest, AnotherWriterOfTheTaskStoreRaisesTheGenerationOnce) {
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  EXPECT_EQ(e().lab_data_generation, 0u);  // the first pass only notes the version
  auto other = application::sqlite::open((private_dir() / "lab.sqlite").native(), "proj");
  ASSERT_TRUE(other.has_value());
  for (int write = 0; write < 3; ++write) {
    ASSERT_TRUE(other->connection.execute("CREATE TABLE IF NOT EXISTS other_writer(x)").has_value());
    ASSERT_TRUE(other->connection.execute("INSERT INTO other_writer VALUES(1)").has_value());
  }
  clock().advance(600);
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  EXPECT_EQ(e().lab_data_generation, 1u);
  clock().advance(600);
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  EXPECT_EQ(e().lab_data_generation, 1u);
}

// A native permission request of a live agent: its payload names the
// session and the agent's request id.
Json permission_payload(const char* delivery) {
  return Json{{"session", "s1"}, {"request_id", "r1"}, {"response_delivery", delivery}};
}

void add_approval(lab_state::LabState& state, Json payload, std::optional<bool> decision,
                  std::string kind = "shell") {
  state.approvals["a1"] = application::Approval{"a1", std::nullopt, "inst-c", std::move(kind), "run it",
                                                std::move(payload), decision};
}

struct BusyCase {
  const char* name;
  std::function<void(PumpFixture&)> setup;
  bool quiet;
};

const BusyCase kBusyCases[] = {
    {"nothing", [](PumpFixture&) {}, true},
    {"stopping", [](PumpFixture& f) { f.e().stopping = true; }, false},
    {"handoff under way", [](PumpFixture& f) { f.e().handoff_pending->store(true); }, false},
    {"an open live session", [](PumpFixture& f) { f.live("s-open"); }, false},
    {"a closed live session",
     [](PumpFixture& f) { f.live("s-closed").process_closed = true; }, true},
    {"a start-up closure unconfirmed",
     [](PumpFixture& f) { f.e().unconfirmed_closures["s1"] = engine::UnconfirmedClosure{"a1", {}, "r1", {}}; },
     false},
    {"a pending MCP call", [](PumpFixture& f) { f.e().mcp_pending["call"] = Json::object(); }, false},
    {"a pending handoff in the state",
     [](PumpFixture& f) {
       f.seed([](lab_state::LabState& state) { state.pending_handoff.emplace(); });
     },
     false},
    {"a scheduled restart",
     [](PumpFixture& f) {
       f.seed([](lab_state::LabState& state) {
         state.restarts["inst-c"].state = lab_state::RestartState::Scheduled;
       });
     },
     false},
    {"a deferred restart",
     [](PumpFixture& f) {
       f.seed([](lab_state::LabState& state) {
         state.restarts["inst-c"].state = lab_state::RestartState::Deferred;
       });
     },
     true},
    {"a worker resume",
     [](PumpFixture& f) {
       // Paused, so that no resume is tried in this pass.
       f.seed([](lab_state::LabState& state) {
         state.control = lab_state::ControlState::Paused;
         state.worker_resumes["s1"] = lab_state::WorkerAssignment{};
       });
     },
     false},
    {"an approval waiting for the user",
     [](PumpFixture& f) {
       f.seed([](lab_state::LabState& state) { add_approval(state, Json::object(), std::nullopt); });
     },
     true},
    {"an undecided automatic approval",
     [](PumpFixture& f) {
       f.seed([](lab_state::LabState& state) {
         add_approval(state, Json{{"automatic", true}}, std::nullopt);
       });
     },
     false},
    {"a native permission answer queued",
     [](PumpFixture& f) {
       f.seed([](lab_state::LabState& state) { add_approval(state, permission_payload("queued"), true); });
     },
     false},
    {"a native permission answer written",
     [](PumpFixture& f) {
       f.seed([](lab_state::LabState& state) { add_approval(state, permission_payload("written"), true); });
     },
     true},
    {"a delivered denial of another request",
     [](PumpFixture& f) {
       f.seed([](lab_state::LabState& state) {
         add_approval(state, Json{{"response_delivery", "queued"}}, false, "dispatch");
       });
     },
     true},
    {"an answer to reconcile",
     [](PumpFixture& f) {
       f.seed([](lab_state::LabState& state) {
         add_approval(state, Json{{"response_delivery", "reconcile"}}, false, "dispatch");
       });
     },
     false},
};

class PumpBusyTest : public PumpFixture, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(PumpBusyTest, PendingWorkKeepsTheConversationBusy) {
  GetParam().setup(*this);
  const Status pass = engine::pump_conversation(e());
  ASSERT_TRUE(pass.has_value()) << pass.error().code();
  EXPECT_EQ(e().idle_mark.at.has_value(), GetParam().quiet);
  EXPECT_EQ(engine::is_quiet(e()), GetParam().quiet);
}

INSTANTIATE_TEST_SUITE_P(Cases, PumpBusyTest, ::testing::ValuesIn(kBusyCases),
                         [](const ::testing::TestParamInfo<BusyCase>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST_F(PumpTest, AQueuedMessageKeepsItBusy) {
  lab_state::ChatMessage message;
  message.id = "m1";
  message.text = "hi";
  message.recipient = "inst-c";
  store::StoredMessageReferences references;
  ASSERT_TRUE(store::append_message_tx(*e().collab, message, references, clock()).has_value());
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  EXPECT_FALSE(e().idle_mark.at.has_value());
}

TEST_F(PumpTest, TheFirstFailingPassEndsThePumpWithItsKind) {
  services().failures.insert_or_assign("advance_turn_errors", Kind::CorruptStore);
  const auto result = engine::pump_conversation(e());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Kind::CorruptStore);
  EXPECT_FALSE(e().startup_queue_active);
  EXPECT_FALSE(e().idle_mark.at.has_value());
  EXPECT_EQ(services().calls.back(), "advance_turn_errors");
  EXPECT_EQ(services().count("advance_summaries"), 0u);

  // The next pass starts from the beginning.
  services().failures.clear();
  services().calls.clear();
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  EXPECT_EQ(services().calls.front(), "flush_feed_buffer");
}

TEST_F(PumpTest, TheStepRunsWithOneStartUpAllowance) {
  bool seen = false;
  e().startup_launches_left = 0;
  // The allowance is visible from inside the step's first seam.
  struct Watch : testing::PumpServices {
    bool* seen;
    Status flush_feed_buffer(engine::Engine& engine) override {
      if (engine.startup_queue_active && engine.startup_launches_left == 1) *seen = true;
      return {};
    }
  };
  auto watch = std::make_shared<Watch>();
  watch->seen = &seen;
  e().services = watch;
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  EXPECT_TRUE(seen);
  EXPECT_FALSE(e().startup_queue_active);
}

TEST_F(PumpTest, ClosedEngineAnswersNotFound) {
  ASSERT_TRUE(engine::close(e()).has_value());
  const auto result = engine::pump_conversation(e());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Kind::NotFound);
  EXPECT_TRUE(services().calls.empty());
}

// The first end-to-end road of a user's message: a new conversation gets
// an instance, selects it as coordinator, sends "hi", and the next pass
// launches the coordinator's session and starts its turn.
class PumpSliceTest : public PumpFixture {
 protected:
  std::uint64_t version() { return state().version; }
  std::int64_t count(const std::string& sql) {
    return e().collab->connection.query_one<std::int64_t>(sql).value_or(-1);
  }
  std::int64_t count_tasks(const std::string& sql, const std::string& value) {
    return e().task_app->store.connection.query_one<std::int64_t>(sql, value).value_or(-1);
  }
};

bool is_prefixed_hex(const std::string& text, const std::string& prefix) {
  return std::regex_match(text, std::regex(prefix + "[0-9a-f]{32}"));
}

TEST_F(PumpSliceTest, ASentMessageLaunchesTheCoordinatorAndStartsItsTurn) {
  lab_state::AgentInstance instance;
  instance.instance_id = "c1-agent";
  instance.label = "Coordinator";
  auto saved = engine::update_instance_settings(e(), "create-1", 0, instance, std::nullopt);
  ASSERT_TRUE(saved.has_value()) << saved.error().code();
  auto expected = engine::prepare_coordinator_selection(e(), "select-1", version(), "c1-agent", std::nullopt, false);
  ASSERT_TRUE(expected.has_value()) << expected.error().code();
  auto selected = engine::select_coordinator(e(), "select-1", *expected, "c1-agent", {},
                                             lab_state::ControlMode::Automatic);
  ASSERT_TRUE(selected.has_value()) << selected.error().code();
  const std::uint64_t v = version();
  ASSERT_TRUE(engine::send_message(e(), "c1", v, "hi").has_value());

  const Status pass = engine::pump_conversation(e());
  ASSERT_TRUE(pass.has_value()) << pass.error().code();

  ASSERT_EQ(host().open_requests.size(), 1u);
  const engine::NativeLaunchRequest& request = host().open_requests.front();
  EXPECT_TRUE(is_prefixed_hex(request.session_id, "session-")) << request.session_id;
  EXPECT_TRUE(is_prefixed_hex(request.attempt_id, "attempt-")) << request.attempt_id;
  EXPECT_EQ(request.bridge_url, e().bridge_url);
  EXPECT_TRUE(request.bridge_url.ends_with("/api/bridge/v1"));
  EXPECT_EQ(request.program_version, "fake-agent 1.0.0");

  const std::string session = request.session_id;
  EXPECT_EQ(count_tasks("SELECT count(*) FROM session_records WHERE id=?1", session), 1);
  EXPECT_EQ(count_tasks("SELECT count(*) FROM session_commands WHERE id=?1", request.attempt_id + "-prepare"), 1);
  EXPECT_EQ(count_tasks("SELECT count(*) FROM session_commands WHERE id=?1", request.attempt_id + "-begin"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM lab_commands WHERE id='" + session + "-bind'"), 1);
  EXPECT_EQ(state().coordinator->session_id, session);
  EXPECT_TRUE(e().live_sessions.contains(session));
  EXPECT_EQ(services().turns_started, (std::vector<std::string>{session}));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id='c1' AND delivery='queued' AND recipient='c1-agent'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id LIKE '%-coordinator-switch'"), 0);

  // The next pass reuses the live session.
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  EXPECT_EQ(host().open_requests.size(), 1u);
  EXPECT_EQ(services().turns_started, (std::vector<std::string>{session, session}));

  // A turn took the message; the user's retry of the same send is a replay.
  ASSERT_TRUE(e().collab->connection
                  .execute("UPDATE messages SET delivery='writing',"
                           "record=json_set(record,'$.delivery','writing') WHERE id='c1'")
                  .has_value());
  const Status retried = engine::send_message(e(), "c1", v, "hi");
  ASSERT_TRUE(retried.has_value()) << retried.error().code();
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id='c1'"), 1);

  // Nothing is queued any more, so nothing is being gathered.
  ASSERT_TRUE(engine::pump_conversation(e()).has_value());
  EXPECT_FALSE(e().coordinator_input.last_growth.has_value());
}

}  // namespace
}  // namespace korvelin::collab
