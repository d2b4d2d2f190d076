#pragma once
// The in-memory object of one open conversation of one project: its two
// stores (the task store through the application layer, and the
// conversation database), its table of live native sessions, its agent
// host, and the flags and counters that the pump and the user commands
// share. Every engine operation takes an `Engine` exclusively; its caller
// serialises access with its own lock, so nothing here locks but the parts
// shared with the rest of the service (principals, the handoff flag, the
// admission pool, the start-up failure board, the status value and the
// owner locks), which carry their own locks or atomics.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/service/application_service.hpp"
#include "korvelin-collaboration/admission_pool/admission_pool.hpp"
#include "korvelin-collaboration/engine/native_host.hpp"
#include "korvelin-collaboration/engine/services.hpp"
#include "korvelin-collaboration/registry/project_registration.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-support/clock.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/poisonable.hpp"
#include "korvelin-vocab/collaboration_error.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace korvelin::collab::engine {

// Which conversation of which project an engine serves, and its name as the
// service's views show it.
struct ConversationRecord {
  std::string project_id;
  std::string conversation_id;  // "default" or a "kv-c-" id
  std::string name;
  bool operator==(const ConversationRecord&) const = default;
};

inline constexpr std::string_view kDefaultConversation = "default";
// The name of a project's default conversation until the user renames it.
inline constexpr std::string_view kDefaultConversationName = "主要对话";

// The run a session executes.
struct SessionAssignment {
  std::string task_id;
  std::string run_id;
  std::uint32_t revision = 0;
  bool operator==(const SessionAssignment&) const = default;
};

// The role byte of a session; 1 marks the coordinator's.
inline constexpr std::uint8_t kCoordinatorRole = 1;

// One entry of the live-session table, keyed by its session id: one live
// native session, created when an agent process is launched or resumed and
// driven by the native-session operations.
struct LiveSession {
  RunConfiguration run_configuration;  // as launched; live setting changes update it
  std::optional<bool> restricted;      // runs restricted (summary-only) coordinator turns
  // The registered native session its launch resumed exactly; none for a
  // fresh start.
  std::optional<std::string> resumed_native_session;
  std::string attempt_id;              // the attempt its process runs under
  std::uint8_t role = 0;
  // The control mode the session runs under; a selection that keeps the
  // session switches it in place.
  lab_state::ControlMode control_mode = lab_state::ControlMode::Automatic;
  std::unique_ptr<NativeChannel> channel;
  std::deque<ChannelEvent> pending_events;      // taken from the channel, not yet handled
  std::optional<SessionAssignment> assignment;  // none: the coordinator's or a side session
  std::optional<std::string> active_turn;
  std::optional<admission_pool::AdmissionTicket> admission_ticket;
  std::optional<json::Value> pending_compaction;  // a context compaction under way
  std::optional<std::string> side_question_id;
  Instant last_progress_at{};  // only grows
  std::optional<Instant> close_started_at;
  std::set<std::string> interrupted;               // turns whose stop was already sent
  std::set<std::string> pending;                   // while not empty the session counts as busy
  std::set<std::string> settings_pending_restart;  // settings waiting for a restart
  bool native_started = false;      // the agent reported its native session started
  bool native_confirmed = false;    // its native identity is confirmed
  bool outcome_unconfirmed = false; // given no further work
  bool ending = false;              // the process ended, or a close has begun
  bool process_closed = false;      // the owned process and its streams are closed
  bool stop_requested = false;
  bool launched_with_assignment = false;
  bool parking = false;             // the idle-parking service is parking it

  // The instance id to which queued messages for the session are addressed.
  const std::string& recipient() const { return run_configuration.instance.instance_id; }
};

// An owned agent process whose closure after a failed start is not yet
// confirmed; it keeps its admission slot until then.
struct UnconfirmedClosure {
  std::string attempt_id;
  std::optional<std::string> task_id;  // none: not a run's start
  std::string run_id;
  std::optional<admission_pool::AdmissionTicket> admission_ticket;
  std::string instance_id{};  // the instance whose start failed
};

// Native start-up failure notices, shared with the service's status views.
struct StartupFailureBoard {
  support::Poisonable<std::map<std::string, json::Value>> notices;  // by session key
};

// What the pump's quiet check compares.
struct IdleMark {
  std::uint64_t collab_total_changes = 0;
  std::uint64_t local_change_count = 0;
  std::optional<Instant> at;
};

// The notice of the last failed automatic coordinator start and the state
// version at which it failed.
struct CoordinatorStartFailure {
  std::optional<std::string> notice;
  std::uint64_t state_version = 0;
};

// The coordinator's waiting input batch.
struct CoordinatorInput {
  std::optional<std::uint64_t> first_sequence;  // of the batch's first message
  std::uint64_t count = 0;
  std::optional<Instant> first_seen;
  std::optional<Instant> last_growth;
};

// The engine's buffered feed changes, written out at the end of pump and
// event steps: a queue of changes and four maps of the latest rows.
struct FeedBuffer {
  std::deque<json::Value> changes;
  std::map<std::string, json::Value> approval_activity;
  std::map<std::string, json::Value> queued_messages;
  std::map<std::string, json::Value> outbox_entries;
  std::map<std::string, json::Value> other_rows;
};

// One native slash command of the coordinator's agent, as its live session
// reported it or as the fixed table of its runtime gives it
// (native_commands.hpp).
struct CoordinatorCommand {
  std::string name;         // without the leading slash
  std::string description;  // shown to the user
  std::string kind = "command";
  std::optional<std::string> hint;  // an argument placeholder such as "[focus]"
  bool operator==(const CoordinatorCommand&) const = default;
};

// The five change counters under which a cached read view is valid, equal
// only when all five are (read_cache.hpp).
struct ReadCacheToken {
  std::uint64_t lab_total_changes = 0;      // of the task store's connection
  std::uint64_t lab_data_version = 0;       // moves when another connection commits to the task store
  std::uint64_t collab_total_changes = 0;   // of the conversation database's connection
  std::uint64_t collab_data_version = 0;
  std::uint64_t read_state_generation = 0;  // of the engine's live state
  bool operator==(const ReadCacheToken&) const = default;
};
// One cached read view with the token it was built under.
struct CachedView {
  ReadCacheToken token;
  json::Value view;
};

// What an opener gives besides the conversation: the seams, the clock and
// where the owner locks live.
struct EngineEnvironment {
  std::shared_ptr<EngineServices> services;  // none: default_services()
  const support::Clock* clock = nullptr;     // none: the system clock
  std::optional<std::filesystem::path> locks_root;  // none: the user's default locks root
};

struct Engine {
  // ---- Identity and places ----
  registry::ProjectRegistration project;
  ConversationRecord conversation;
  std::string conversation_dir;  // the private state directory for "default"
  std::shared_ptr<vocab::workspace::OwnerLocks> workspace_owner;
  std::unique_ptr<vocab::workspace::ConversationLock> conversation_owner;  // none for "default"
  std::string bridge_url;      // the Lab tool-call endpoint given to launched agents
  std::string engine_tag;      // 16 hex digits, new at every open
  std::string dispatcher_key;  // "dispatcher-" + 32 hex digits, new at every open

  // ---- Stores ----
  std::optional<application::ApplicationService> task_app;  // none once closed
  std::uint64_t local_change_count = 0;  // raised after every write through task_app
  std::optional<store::CollaborationStore> collab;  // none once closed
  bool collab_preexisting = false;  // the database had a schema before this open
  std::shared_ptr<application::PrincipalRegistry> principals;
  std::shared_ptr<std::atomic<bool>> handoff_pending;

  // ---- Agents ----
  std::unique_ptr<NativeHost> native_host;
  std::map<std::string, LiveSession> live_sessions;  // by session id
  // Never null: a private empty pool until the service attaches its shared one.
  std::shared_ptr<admission_pool::AdmissionPool> admission_pool = admission_pool::AdmissionPool::create();
  std::shared_ptr<StartupFailureBoard> startup_failure_board = std::make_shared<StartupFailureBoard>();
  std::map<std::string, UnconfirmedClosure> unconfirmed_closures;  // by session id
  std::map<std::string, std::vector<CoordinatorCommand>> native_command_menus;  // by instance id
  std::uint64_t native_commands_gen = 0;
  std::chrono::milliseconds session_close_timeout{15'000};

  // ---- Pump and quiet state ----
  std::optional<std::int64_t> lab_data_version;
  std::uint64_t lab_data_generation = 0;
  IdleMark idle_mark;
  std::uint64_t feed_rev = 0;
  // Inside a scheduling step of a pump pass: how many process starts the
  // step still allows (at most one start per step).
  bool startup_queue_active = false;
  std::uint8_t startup_launches_left = 0;
  bool stopping = false;  // the service prepares to stop or pause the conversation
  bool closed = false;    // never cleared

  // ---- Buffers and caches ----
  FeedBuffer feed_buffer;
  std::optional<std::string> tool_result_note;
  CoordinatorStartFailure coordinator_start_failure;
  CoordinatorInput coordinator_input;
  std::map<std::string, std::string> held_wakes;  // run id -> why its start waits this pass
  std::map<std::string, json::Value> mcp_pending;
  std::map<std::string, json::Value> summary_waits;
  std::int64_t feedback_cursor = 0;
  std::uint64_t lease_sweep_due_ms = 0;
  ProjectRegistryHandle project_registry;
  std::shared_ptr<std::atomic<std::uint64_t>> status_value = std::make_shared<std::atomic<std::uint64_t>>(1);
  std::uint64_t read_state_generation = 0;
  std::optional<json::Value> read_state_snapshot;
  std::map<std::string, CachedView, std::less<>> read_cache;  // by key; at most 32 views

  // ---- Not part of the conversation: the engine's seams and clock ----
  std::shared_ptr<EngineServices> services = default_services();
  const support::Clock* clock = &support::SystemClock::instance();

  Engine() = default;
  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Opens one conversation: takes its directory (and, for a conversation
  // other than "default", its owner lock), opens or creates both stores,
  // settles what an earlier run left behind and returns the engine. All
  // arguments are moved in and released on failure; what was written to
  // disk stays. Forbidden when project, conversation and owner disagree;
  // AlreadyOwned when another process holds the conversation; CorruptStore
  // when its directory cannot be prepared; the stores' kinds; the first
  // failing reconciliation's kind. The host is not called.
  static std::expected<Engine, Kind> open(std::shared_ptr<vocab::workspace::OwnerLocks> workspace_owner,
                                          registry::ProjectRegistration project, ConversationRecord conversation,
                                          std::string user_key, std::unique_ptr<NativeHost> native_host,
                                          std::string bridge_url, EngineEnvironment environment = {});

  // The service's own project at launch: the default conversation under its
  // built-in name, with no registry check.
  static std::expected<Engine, Kind> open_for_launch(std::shared_ptr<vocab::workspace::OwnerLocks> workspace_owner,
                                                     std::string project_name, std::string user_key,
                                                     std::unique_ptr<NativeHost> native_host, std::string bridge_url,
                                                     EngineEnvironment environment = {});

  // Checks the registry's record of the project against the engine's paths
  // and keeps the registry. Storage for a poisoned registry lock, the
  // read's kind, Forbidden when the paths differ.
  std::expected<void, Kind> verify_project_registration(ProjectRegistryHandle registry);

  // A copy of the project's registration with the conversation directory.
  ProjectLocation project_location() const;

  // "bridge-" + engine_tag + "-" + 32 fresh hex digits; Storage when the
  // random source fails.
  std::expected<std::string, Kind> new_bridge_id() const;

  // Takes the service's shared admission pool in place of the engine's own;
  // InvalidTransition while a live session's process is not closed or a
  // start's closure is unconfirmed (the engine keeps its pool).
  std::expected<void, Kind> attach_shared_admission_pool(std::shared_ptr<admission_pool::AdmissionPool> pool);

  // Drops the unconfirmed start-up closure of `session_id` when it belongs
  // to `attempt_id`, giving its admission slot back; otherwise nothing.
  void release_startup_entry(std::string_view session_id, std::string_view attempt_id);

  const std::string& project_id() const { return project.project_id; }
};

// The engine clock's monotonic reading as an instant of the sessions' clock.
inline Instant monotonic_now(const Engine& engine) {
  return Instant(std::chrono::milliseconds(engine.clock->monotonic_ms()));
}

// Closes the engine: sets `closed`, releases the conversation owner lock,
// closes the conversation database, raises `local_change_count` and closes
// the task store. Returns the first failure's kind; every step runs.
// Afterwards operations that need the conversation answer NotFound.
std::expected<void, Kind> close(Engine& engine);

// The conversation's current state as the store holds it (shared; never
// changed in place); NotFound once the engine is closed.
std::expected<std::shared_ptr<const lab_state::LabState>, Kind> read_state(Engine& engine);

}  // namespace korvelin::collab::engine
