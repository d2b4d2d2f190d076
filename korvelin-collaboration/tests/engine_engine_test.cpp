// Opening a conversation's engine on real stores in a temporary directory:
// where the stores go, the owner lock of a conversation, the stores' own
// refusals, the keys of each open, the start-up reconcilers and the restarts
// settled on reopening, the registry check, the pool, and closing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/engine/testing/fake_project_registry.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/testing/fake_clock.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace korvelin::collab {
namespace {

namespace stdfs = std::filesystem;
using engine::Engine;
using Kind = vocab::CollaborationErrorKind;
using Status = std::expected<void, Kind>;

// A host that tells when it is dropped.
class ProbeHost : public engine::testing::FakeNativeHost {
 public:
  explicit ProbeHost(std::shared_ptr<bool> dropped) : dropped_(std::move(dropped)) {}
  ~ProbeHost() override { *dropped_ = true; }

 private:
  std::shared_ptr<bool> dropped_;
};

// Records every start-up seam in call order and fails the one it is told to.
class RecordingServices : public engine::EngineServices {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> failing;
  Kind failure = Kind::Busy;
  bool raise_handoff = false;  // the first reconciler leaves a handoff flag set

  Status note(const char* name) {
    calls.emplace_back(name);
    if (failing == name) return std::unexpected(failure);
    return {};
  }
  Status settle_turn_admissions(application::ApplicationService&, store::CollaborationStore&) override {
    return note("settle_turn_admissions");
  }
  Status end_interrupted_responses(Engine& e) override {
    if (raise_handoff) e.handoff_pending->store(true);
    return note("end_interrupted_responses");
  }
  Status fail_interrupted_compactions(Engine&) override { return note("fail_interrupted_compactions"); }
  Status end_running_side_questions(Engine&) override { return note("end_running_side_questions"); }
  Status bootstrap_assignment_sources(Engine&) override { return note("bootstrap_assignment_sources"); }
  Status init_coordinator_retry(store::CollaborationStore&) override { return note("init_coordinator_retry"); }
  Status reconcile_answer_deliveries(Engine&) override { return note("reconcile_answer_deliveries"); }
  Status reconcile_review_requests(Engine&) override { return note("reconcile_review_requests"); }
  Status reconcile_resume_retries(Engine&) override { return note("reconcile_resume_retries"); }
  Status reopen_unrecorded_tool_calls(Engine&) override { return note("reopen_unrecorded_tool_calls"); }
  Status reconcile_mcp_state(Engine&) override { return note("reconcile_mcp_state"); }
  Status reconcile_session_recoveries(Engine&) override { return note("reconcile_session_recoveries"); }
  Status queue_restart_resumes(Engine&) override { return note("queue_restart_resumes"); }
};

const std::vector<std::string> kAllSeams = {
    "settle_turn_admissions",       "end_interrupted_responses",   "fail_interrupted_compactions",
    "end_running_side_questions",   "bootstrap_assignment_sources", "init_coordinator_retry",
    "reconcile_answer_deliveries",  "reconcile_review_requests",   "reconcile_resume_retries",
    "reopen_unrecorded_tool_calls", "reconcile_mcp_state",         "reconcile_session_recoveries",
    "queue_restart_resumes"};
const std::vector<std::string> kNewStoreSeams = {
    "settle_turn_admissions",      "fail_interrupted_compactions", "end_running_side_questions",
    "bootstrap_assignment_sources", "init_coordinator_retry",      "reconcile_answer_deliveries",
    "reconcile_review_requests",   "reconcile_mcp_state",          "reconcile_session_recoveries"};

bool is_hex(const std::string& text, std::size_t size) {
  return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path());
  }
  return files;
}

class EngineOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = dir.path() / "work";
    private_dir = dir.path() / "private";
    locks = dir.path() / "locks";
    stdfs::create_directories(workspace);
    stdfs::create_directories(private_dir);
    auto acquired = vocab::workspace::acquire_owner_locks(workspace, private_dir, "proj", locks);
    ASSERT_TRUE(acquired.has_value());
    owner = *acquired;
  }

  registry::ProjectRegistration registration() const {
    return {"proj", "Project", workspace.native(), private_dir.native()};
  }
  static engine::ConversationRecord conversation(std::string id) { return {"proj", std::move(id), "Talk"}; }

  std::expected<Engine, Kind> open(const std::string& id = "default",
                                   std::shared_ptr<engine::EngineServices> services = nullptr,
                                   std::unique_ptr<engine::NativeHost> host = nullptr) {
    if (!host) host = std::make_unique<engine::testing::FakeNativeHost>();
    return Engine::open(owner, registration(), conversation(id), "user-token", std::move(host),
                        "http://127.0.0.1:9/api/bridge/v1",
                        engine::EngineEnvironment{std::move(services), clock_ptr, locks});
  }

  // Puts `edit` into the conversation database at `database` as one command
  // before any engine opens it.
  void seed(const stdfs::path& database, const std::function<void(lab_state::LabState&)>& edit) {
    auto opened = store::open_collaboration_store(database.native(), "proj", true);
    ASSERT_TRUE(opened.has_value());
    const auto done = store::execute_command<void>(*opened, "seed-1", std::nullopt, std::string("[null,\"seed\"]"),
                                                   store::Change<void>([&](lab_state::LabState& state) -> store::StoreResult<void> {
                                                     edit(state);
                                                     return {};
                                                   }));
    ASSERT_TRUE(done.has_value());
  }

  // A run turn of `lab.sqlite` in `conversation_dir` that waits for its
  // conversation record.
  void add_waiting_admission(const stdfs::path& conversation_dir) {
    auto lab = application::sqlite::open((conversation_dir / "lab.sqlite").native(), "proj");
    ASSERT_TRUE(lab.has_value());
    ASSERT_TRUE(lab->connection.execute("PRAGMA foreign_keys=OFF").has_value());
    ASSERT_TRUE(lab->connection
                    .execute("INSERT INTO run_turn_admissions(turn_id,task_id,run_id,pending_conversation,"
                             "conversation_store_id) VALUES('turn-1','task-1','run-1',1,'conversation-x')")
                    .has_value());
  }

  static std::vector<std::pair<std::string, std::string>> commands(Engine& e) {
    auto rows = e.collab->connection.query_all<std::string, std::string>("SELECT id,request FROM lab_commands ORDER BY id");
    EXPECT_TRUE(rows.has_value());
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [id, request] : rows.value_or(decltype(rows)::value_type{})) out.emplace_back(id, request);
    return out;
  }

  korvelin::test::TempDir dir;
  stdfs::path workspace, private_dir, locks;
  std::shared_ptr<vocab::workspace::OwnerLocks> owner;
  const support::Clock* clock_ptr = nullptr;
};

TEST_F(EngineOpenTest, DefaultConversationKeepsBothStoresInThePrivateStateDirectory) {
  auto opened = open();
  ASSERT_TRUE(opened.has_value()) << opened.error().code();
  Engine& e = *opened;
  EXPECT_EQ(e.conversation_dir, private_dir.native());
  EXPECT_EQ(e.conversation_owner, nullptr);
  EXPECT_TRUE(stdfs::is_regular_file(private_dir / "lab.sqlite"));
  EXPECT_TRUE(stdfs::is_regular_file(private_dir / "collaboration.sqlite"));
  EXPECT_FALSE(stdfs::exists(private_dir / "conversations"));
  EXPECT_FALSE(e.collab_preexisting);
  EXPECT_EQ(*e.collab->connection.read_u32(support::sqlite::Pragma::UserVersion), 15u);
  EXPECT_EQ(*e.task_app->store.connection.read_u32(support::sqlite::Pragma::UserVersion), 12u);

  // What an open fills in.
  EXPECT_TRUE(e.dispatcher_key.starts_with("dispatcher-"));
  EXPECT_TRUE(is_hex(e.dispatcher_key.substr(11), 32));
  EXPECT_TRUE(is_hex(e.engine_tag, 16));
  EXPECT_EQ(e.bridge_url, "http://127.0.0.1:9/api/bridge/v1");
  EXPECT_EQ(e.principals->lookup("user-token"),
            (domain::Principal{"proj", "local-user", domain::role::User{}}));
  EXPECT_EQ(e.principals->lookup(e.dispatcher_key),
            (domain::Principal{"proj", "lab-dispatcher", domain::role::Dispatcher{}}));
  EXPECT_FALSE(e.handoff_pending->load());
  EXPECT_EQ(e.status_value->load(), 1u);
  EXPECT_EQ(e.session_close_timeout, std::chrono::seconds(15));
  EXPECT_FALSE(e.closed || e.stopping || e.startup_queue_active);
  EXPECT_TRUE(e.live_sessions.empty());
  EXPECT_NE(e.native_host, nullptr);
  EXPECT_EQ(e.workspace_owner, owner);
  EXPECT_TRUE(commands(e).empty());  // nothing to settle writes no command
  // The host is only kept.
  auto* host = static_cast<engine::testing::FakeNativeHost*>(e.native_host.get());
  EXPECT_TRUE(host->log->calls().empty());

  const engine::ProjectLocation location = e.project_location();
  EXPECT_EQ(location.project, registration());
  EXPECT_EQ(location.conversation_dir, private_dir.native());
}

TEST_F(EngineOpenTest, AConversationLivesInItsOwnDirectoryAndHasOneOpener) {
  auto first = open("kv-c-first");
  ASSERT_TRUE(first.has_value()) << first.error().code();
  const stdfs::path conversation_dir = private_dir / "conversations" / "kv-c-first";
  EXPECT_EQ(first->conversation_dir, conversation_dir.native());
  EXPECT_NE(first->conversation_owner, nullptr);
  EXPECT_TRUE(stdfs::is_regular_file(conversation_dir / "lab.sqlite"));
  EXPECT_TRUE(stdfs::is_regular_file(conversation_dir / "collaboration.sqlite"));
  EXPECT_FALSE(stdfs::exists(private_dir / "lab.sqlite"));

  const auto before = snapshot(conversation_dir);
  auto dropped = std::make_shared<bool>(false);
  auto second = open("kv-c-first", nullptr, std::make_unique<ProbeHost>(dropped));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), Kind::AlreadyOwned);
  EXPECT_TRUE(*dropped);  // the refused opener's host is let go
  EXPECT_EQ(snapshot(conversation_dir), before);

  // Another conversation of the same project opens beside it.
  auto other = open("kv-c-other");
  ASSERT_TRUE(other.has_value()) << other.error().code();

  // Closing gives the conversation up.
  ASSERT_TRUE(engine::close(*first).has_value());
  auto again = open("kv-c-first");
  ASSERT_TRUE(again.has_value()) << again.error().code();
  EXPECT_TRUE(again->collab_preexisting);
}

TEST_F(EngineOpenTest, RefusesWhatDoesNotBelongTogether) {
  struct Row {
    const char* name;
    std::function<void(registry::ProjectRegistration&, engine::ConversationRecord&)> edit;
    Kind expected;
  };
  const Row rows[] = {
      {"another project id", [](auto& p, auto& c) { p.project_id = c.project_id = "other"; }, Kind::Forbidden},
      {"another workspace", [&](auto& p, auto&) { p.workspace = (dir.path() / "elsewhere").native(); },
       Kind::Forbidden},
      {"another private directory", [&](auto& p, auto&) { p.private_state = (dir.path() / "x").native(); },
       Kind::Forbidden},
      {"a conversation of another project", [](auto&, auto& c) { c.project_id = "other"; }, Kind::Forbidden},
      {"a conversation id with a space", [](auto&, auto& c) { c.conversation_id = "kv-c bad"; }, Kind::CorruptStore},
      {"an empty conversation id", [](auto&, auto& c) { c.conversation_id = ""; }, Kind::CorruptStore},
  };
  for (const Row& row : rows) {
    registry::ProjectRegistration project = registration();
    engine::ConversationRecord record = conversation("kv-c-one");
    row.edit(project, record);
    auto dropped = std::make_shared<bool>(false);
    auto opened = Engine::open(owner, project, record, "user-token", std::make_unique<ProbeHost>(dropped), "u",
                               engine::EngineEnvironment{nullptr, nullptr, locks});
    ASSERT_FALSE(opened.has_value()) << row.name;
    EXPECT_EQ(opened.error(), row.expected) << row.name;
    EXPECT_TRUE(*dropped) << row.name;
    EXPECT_FALSE(stdfs::exists(private_dir / "lab.sqlite")) << row.name;
  }
  EXPECT_EQ(Engine::open(nullptr, registration(), conversation("default"), "k",
                         std::make_unique<engine::testing::FakeNativeHost>(), "u")
                .error(),
            Kind::Forbidden);
}

TEST_F(EngineOpenTest, WaitingTurnAdmissionsNeedAnExistingConversationDatabase) {
  // Missing: the open fails and creates nothing.
  add_waiting_admission(private_dir);
  auto missing = open();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Kind::Storage);
  EXPECT_FALSE(stdfs::exists(private_dir / "collaboration.sqlite"));

  // Present without a schema: corrupt, left as it is.
  { std::ofstream(private_dir / "collaboration.sqlite"); }
  auto schemaless = open();
  ASSERT_FALSE(schemaless.has_value());
  EXPECT_EQ(schemaless.error(), Kind::CorruptStore);
  EXPECT_EQ(stdfs::file_size(private_dir / "collaboration.sqlite"), 0u);

  // A real conversation database: the admissions are handed to the seam.
  stdfs::remove(private_dir / "collaboration.sqlite");
  seed(private_dir / "collaboration.sqlite", [](lab_state::LabState&) {});
  auto services = std::make_shared<RecordingServices>();
  auto opened = open("default", services);
  ASSERT_TRUE(opened.has_value()) << opened.error().code();
  EXPECT_TRUE(opened->collab_preexisting);
  EXPECT_EQ(services->calls.front(), "settle_turn_admissions");
}

TEST_F(EngineOpenTest, AStoredStateThatDoesNotParseFailsTheOpen) {
  seed(private_dir / "collaboration.sqlite", [](lab_state::LabState&) {});
  {
    auto raw = support::sqlite::Connection::open((private_dir / "collaboration.sqlite").native(), {});
    ASSERT_TRUE(raw.has_value());
    ASSERT_TRUE(raw->execute("UPDATE lab_state SET state='{'").has_value());
  }
  auto opened = open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), Kind::CorruptStore);
  auto raw = support::sqlite::Connection::open((private_dir / "collaboration.sqlite").native(), {});
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->query_one<std::string>("SELECT state FROM lab_state").value_or(""), "{");  // left as found
}

TEST_F(EngineOpenTest, EveryOpenHasItsOwnKeys) {
  auto first = open("kv-c-a");
  ASSERT_TRUE(first.has_value());
  const std::string key = first->dispatcher_key;
  const std::string tag = first->engine_tag;
  ASSERT_TRUE(engine::close(*first).has_value());
  auto second = open("kv-c-a");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->dispatcher_key, key);
  EXPECT_NE(second->engine_tag, tag);
  EXPECT_FALSE(second->principals->lookup(key).has_value());

  const auto bridge = second->new_bridge_id();
  ASSERT_TRUE(bridge.has_value());
  EXPECT_TRUE(bridge->starts_with("bridge-" + second->engine_tag + "-"));
  EXPECT_TRUE(is_hex(bridge->substr(bridge->size() - 32), 32));
  EXPECT_EQ(bridge->size(), 7 + 16 + 1 + 32);
  EXPECT_NE(*second->new_bridge_id(), *bridge);
}

TEST_F(EngineOpenTest, AStoredHandoffLeavesTheFlagClearAndStaysStored) {
  seed(private_dir / "collaboration.sqlite", [](lab_state::LabState& state) {
    state.pending_handoff = handoff::PendingHandoff{"handoff-1", {}};
  });
  auto services = std::make_shared<RecordingServices>();
  services->raise_handoff = true;
  auto opened = open("default", services);
  ASSERT_TRUE(opened.has_value()) << opened.error().code();
  EXPECT_FALSE(opened->handoff_pending->load());
  auto state = store::read_lab_state(*opened->collab);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->pending_handoff.has_value());
}

TEST_F(EngineOpenTest, ReconcilersRunInOrderAndANewStoreSkipsTheHistoryOnes) {
  auto fresh = std::make_shared<RecordingServices>();
  auto first = open("kv-c-r", fresh);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(fresh->calls, kNewStoreSeams);
  ASSERT_TRUE(engine::close(*first).has_value());

  auto reopened = std::make_shared<RecordingServices>();
  ASSERT_TRUE(open("kv-c-r", reopened).has_value());
  EXPECT_EQ(reopened->calls, kAllSeams);
}

TEST_F(EngineOpenTest, AFailingReconcilerEndsTheOpenAndReleasesTheConversation) {
  // Each seam in turn, on a conversation that has history.
  ASSERT_TRUE(open("kv-c-f").has_value());
  for (std::size_t i = 0; i < kAllSeams.size(); ++i) {
    auto services = std::make_shared<RecordingServices>();
    services->failing = kAllSeams[i];
    services->failure = i % 2 == 0 ? Kind::Busy : Kind::CorruptStore;
    auto dropped = std::make_shared<bool>(false);
    auto opened = open("kv-c-f", services, std::make_unique<ProbeHost>(dropped));
    ASSERT_FALSE(opened.has_value()) << kAllSeams[i];
    EXPECT_EQ(opened.error(), services->failure) << kAllSeams[i];
    EXPECT_EQ(services->calls.size(), i + 1) << kAllSeams[i];  // nothing after it ran
    EXPECT_TRUE(*dropped) << kAllSeams[i];
  }
  // The lock went with each failed open.
  EXPECT_TRUE(open("kv-c-f").has_value());
}

TEST_F(EngineOpenTest, AClockBefore1970FailsTheOpen) {
  support::FakeClock before_1970(-1);
  clock_ptr = &before_1970;
  auto opened = open("kv-c-clock");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), Kind::Storage);
  clock_ptr = nullptr;
  EXPECT_TRUE(open("kv-c-clock").has_value());
}

TEST_F(EngineOpenTest, TheLaunchOpensTheDefaultConversationUnderItsBuiltInName) {
  auto opened = Engine::open_for_launch(owner, "My project", "token", std::make_unique<engine::testing::FakeNativeHost>(),
                                        "http://127.0.0.1:1/api/bridge/v1");
  ASSERT_TRUE(opened.has_value()) << opened.error().code();
  EXPECT_EQ(opened->conversation, (engine::ConversationRecord{"proj", "default", "主要对话"}));
  EXPECT_EQ(opened->project, (registry::ProjectRegistration{"proj", "My project", workspace.native(), private_dir.native()}));
  EXPECT_EQ(opened->project_registry, nullptr);
  EXPECT_EQ(opened->conversation_dir, private_dir.native());
}

// ---- reopening restarts

lab_state::RestartRequest restart(std::string instance, lab_state::RestartState state,
                                  std::optional<std::string> reason = std::nullopt) {
  lab_state::RestartRequest request;
  request.command_id = "restart-" + instance;
  request.instance_id = std::move(instance);
  request.state = state;
  request.reason = std::move(reason);
  return request;
}

TEST_F(EngineOpenTest, ReopeningSettlesRestartsTheOldServiceLeft) {
  using RS = lab_state::RestartState;
  seed(private_dir / "collaboration.sqlite", [](lab_state::LabState& state) {
    state.restarts["a"] = restart("a", RS::Scheduled, "old reason");
    state.restarts["b"] = restart("b", RS::Restarting);
    state.restarts["c"] = restart("c", RS::Blocked, "blocked reason");
    state.restarts["d"] = restart("d", RS::Resumed);
    state.restarts["e"] = restart("e", RS::Failed, "failed reason");
    state.restart_markers["a"] = lab_state::RestartMarker{"a", 3, {"model"}, true, false, std::nullopt, {}};
  });
  auto opened = open();
  ASSERT_TRUE(opened.has_value()) << opened.error().code();
  const auto rows = commands(*opened);
  ASSERT_EQ(rows.size(), 2u);  // the seed and the reopen
  const auto& [id, request] = rows[0].first.starts_with("reopen") ? rows[0] : rows[1];
  EXPECT_TRUE(std::regex_match(id, std::regex("reopen-restarts-[0-9a-f]{32}"))) << id;
  EXPECT_EQ(request, "[null,\"reopen-restarts\"]");

  auto state = store::read_lab_state(*opened->collab);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->restart_markers.empty());
  EXPECT_EQ(state->restarts.at("a"), restart("a", RS::Deferred, "Lab 已重新打开，原进程已结束；下次启动即使用新配置。"));
  EXPECT_EQ(state->restarts.at("b"),
            restart("b", RS::ReconciliationRequired, "重启过程中 Lab 中断；如出现恢复提示请先核对原会话，旧输入不会重发。"));
  EXPECT_EQ(state->restarts.at("c"), restart("c", RS::Blocked, "blocked reason"));
  EXPECT_EQ(state->restarts.at("d"), restart("d", RS::Resumed));
  EXPECT_EQ(state->restarts.at("e"), restart("e", RS::Failed, "failed reason"));

  // A second reopening finds nothing to settle.
  ASSERT_TRUE(engine::close(*opened).has_value());
  auto again = open();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(commands(*again).size(), 2u);
}

TEST_F(EngineOpenTest, ReopeningWithOnlyMarkersOrOnlyFinalRestarts) {
  using RS = lab_state::RestartState;
  struct Row {
    const char* name;
    std::function<void(lab_state::LabState&)> edit;
    bool command;
  };
  const Row rows[] = {
      {"final states only",
       [](lab_state::LabState& state) {
         for (RS s : {RS::Resumed, RS::Deferred, RS::Blocked, RS::Failed, RS::ReconciliationRequired}) {
           const std::string key = "i" + std::to_string(static_cast<int>(s));
           state.restarts[key] = restart(key, s, "kept");
         }
       },
       false},
      {"a marker without a restart to settle",
       [](lab_state::LabState& state) {
         state.restarts["x"] = restart("x", RS::Blocked, "kept");
         state.restart_markers["x"] = lab_state::RestartMarker{"x", 1, {}, true, false, std::nullopt, {}};
       },
       true},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string id = "kv-c-m" + std::to_string(++n);
    const stdfs::path conversation_dir = private_dir / "conversations" / id;
    {
      // The conversation's directory and lock come from a first open.
      auto first = open(id);
      ASSERT_TRUE(first.has_value());
    }
    seed(conversation_dir / "collaboration.sqlite", row.edit);
    auto opened = open(id);
    ASSERT_TRUE(opened.has_value()) << row.name;
    EXPECT_EQ(commands(*opened).size(), row.command ? 2u : 1u) << row.name;
    auto state = store::read_lab_state(*opened->collab);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->restart_markers.empty()) << row.name;
    for (const auto& [key, request] : state->restarts) {
      EXPECT_EQ(request.reason, "kept") << row.name << " " << key;
    }
  }
}

// ---- after the open

TEST_F(EngineOpenTest, TheRegistryMustAgreeWithTheEngine) {
  auto opened = open();
  ASSERT_TRUE(opened.has_value());
  Engine& e = *opened;
  const auto make = [&](std::optional<registry::ProjectRegistration> stored, std::optional<Kind> failure) {
    auto fake = std::make_unique<engine::testing::FakeProjectRegistry>();
    if (stored) fake->projects.emplace(stored->project_id, *stored);
    fake->failure = failure;
    return engine::testing::registry_handle(std::move(fake));
  };
  registry::ProjectRegistration moved = registration();
  moved.workspace = (dir.path() / "moved").native();
  registry::ProjectRegistration renamed = registration();
  renamed.name = "Renamed";
  struct Row {
    const char* name;
    engine::ProjectRegistryHandle registry;
    std::optional<Kind> expected;
  };
  auto poisoned = make(registration(), std::nullopt);
  poisoned->poison();
  const Row rows[] = {
      {"not registered", make(std::nullopt, std::nullopt), Kind::NotFound},
      {"unreadable", make(registration(), Kind::CorruptStore), Kind::CorruptStore},
      {"busy", make(registration(), Kind::Busy), Kind::Busy},
      {"poisoned", poisoned, Kind::Storage},
      {"other paths", make(moved, std::nullopt), Kind::Forbidden},
      {"same paths, another name", make(renamed, std::nullopt), std::nullopt},
  };
  for (const Row& row : rows) {
    const auto verified = e.verify_project_registration(row.registry);
    if (row.expected) {
      ASSERT_FALSE(verified.has_value()) << row.name;
      EXPECT_EQ(verified.error(), *row.expected) << row.name;
      EXPECT_NE(e.project_registry, row.registry) << row.name;
    } else {
      EXPECT_TRUE(verified.has_value()) << row.name;
      EXPECT_EQ(e.project_registry, row.registry) << row.name;
    }
  }
  // A later check replaces the kept registry.
  auto later = make(registration(), std::nullopt);
  ASSERT_TRUE(e.verify_project_registration(later).has_value());
  EXPECT_EQ(e.project_registry, later);
}

TEST_F(EngineOpenTest, TheSharedPoolIsTakenOnlyWhileNothingRuns) {
  auto opened = open();
  ASSERT_TRUE(opened.has_value());
  auto shared = admission_pool::AdmissionPool::create();
  engine::LiveSession live;
  live.attempt_id = "attempt-1";
  opened->live_sessions.emplace("session-1", std::move(live));
  EXPECT_EQ(opened->attach_shared_admission_pool(shared).error(), Kind::InvalidTransition);
  EXPECT_NE(opened->admission_pool, shared);
  opened->live_sessions.at("session-1").process_closed = true;
  ASSERT_TRUE(opened->attach_shared_admission_pool(shared).has_value());
  EXPECT_EQ(opened->admission_pool, shared);
}

TEST_F(EngineOpenTest, AStartUpEntryIsReleasedOnlyForItsAttempt) {
  auto opened = open();
  ASSERT_TRUE(opened.has_value());
  Engine& e = *opened;
  const admission_pool::AdmissionInstance codex{"w1", vocab::AgentRuntime::codex()};
  auto ticket = e.admission_pool->try_admit("slot-1", "proj", codex, false);
  ASSERT_TRUE(ticket.has_value());
  ticket->set_release_on_drop(true);
  e.unconfirmed_closures.emplace("session-1",
                                 engine::UnconfirmedClosure{"attempt-1", std::nullopt, "", std::move(*ticket)});
  const auto live = [&] { return e.admission_pool->snapshot().value().live_processes; };
  ASSERT_EQ(live(), 1u);
  e.release_startup_entry("session-1", "attempt-2");
  e.release_startup_entry("session-2", "attempt-1");
  EXPECT_EQ(e.unconfirmed_closures.size(), 1u);
  EXPECT_EQ(live(), 1u);
  e.release_startup_entry("session-1", "attempt-1");
  EXPECT_TRUE(e.unconfirmed_closures.empty());
  EXPECT_EQ(live(), 0u);
}

TEST_F(EngineOpenTest, ClosingLetsGoOfTheConversation) {
  auto opened = open("kv-c-close");
  ASSERT_TRUE(opened.has_value());
  Engine& e = *opened;
  const std::uint64_t changes = e.local_change_count;
  ASSERT_TRUE(engine::close(e).has_value());
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(e.conversation_owner, nullptr);
  EXPECT_FALSE(e.collab.has_value());
  EXPECT_FALSE(e.task_app.has_value());
  EXPECT_EQ(e.local_change_count, changes + 1);
  EXPECT_TRUE(engine::close(e).has_value());  // a second close finds nothing left
  EXPECT_TRUE(e.closed);
  // Another opener may take the conversation now, while this engine lives.
  EXPECT_TRUE(open("kv-c-close").has_value());
}

}  // namespace
}  // namespace korvelin::collab
