#include "korvelin-collaboration/engine/engine.hpp"

#include <filesystem>
#include <utility>

#include "korvelin-application/service/outbox_delivery.hpp"
#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-collaboration/commands/lifecycle_commands.hpp"
#include "korvelin-collaboration/engine/live_sessions.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::engine {

namespace {

using Path = std::filesystem::path;
using Status = std::expected<void, Kind>;
namespace db = support::sqlite;

Status fail(Kind::Tag tag) { return std::unexpected(Kind(tag)); }

// The application layer's failures in the engine's kinds.
template <class T>
std::expected<T, Kind> from_task(application::sqlite::Result<T>&& result) {
  if (!result) return std::unexpected(vocab::error_kind_from_task_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Paths compare component by component, as the platform compares them.
bool same_path(std::string_view a, const Path& b) { return Path(a) == b; }

Status check_identity(const vocab::workspace::OwnerLocks* owner, const registry::ProjectRegistration& project,
                      const ConversationRecord& conversation) {
  if (owner == nullptr || owner->project != project.project_id || !same_path(project.workspace, owner->workspace) ||
      !same_path(project.private_state, owner->private_directory) || conversation.project_id != project.project_id) {
    return fail(Kind::Forbidden);
  }
  return {};
}

// Whether the conversation database already carries a schema. A missing or
// empty file has none. Only a SQLite connection reads it, so no lock that
// SQLite holds on the file elsewhere in the process is disturbed.
struct Parts {
  std::unique_ptr<vocab::workspace::ConversationLock> conversation_owner;
  std::string conversation_dir;
};

std::expected<Parts, Kind> take_conversation_dir(const std::shared_ptr<vocab::workspace::OwnerLocks>& owner,
                                                  const registry::ProjectRegistration& project,
                                                  const ConversationRecord& conversation,
                                                  const EngineEnvironment& environment) {
  if (conversation.conversation_id == kDefaultConversation) return Parts{nullptr, project.private_state};
  const Path root = environment.locks_root ? *environment.locks_root : vocab::workspace::locks_root();
  auto lock = vocab::workspace::acquire_conversation_lock(owner, conversation.conversation_id, root);
  if (!lock) {
    const bool held = lock.error().kind() == vocab::workspace::WorkspaceError::AlreadyOwned;
    return std::unexpected(Kind(held ? Kind::AlreadyOwned : Kind::CorruptStore));
  }
  std::string dir = (*lock)->directory.native();
  return Parts{std::move(*lock), std::move(dir)};
}

std::expected<std::shared_ptr<application::PrincipalRegistry>, Kind> initial_principals(
    const std::string& project_id, const std::string& user_key, const std::string& dispatcher_key) {
  auto principals = std::make_shared<application::PrincipalRegistry>();
  principals->register_principal(user_key, domain::Principal{project_id, "local-user", domain::role::User{}});
  principals->register_principal(dispatcher_key,
                                 domain::Principal{project_id, "lab-dispatcher", domain::role::Dispatcher{}});
  return principals;
}

// The reconcilers that settle what an earlier run of the service left
// behind, in their order; the first failure ends the opening.
Status reconcile_at_open(Engine& engine) {
  EngineServices& services = *engine.services;
  if (engine.collab_preexisting) {
    engine.handoff_pending->store(false);
    KV_TRY_VOID(services.end_interrupted_responses(engine));
    engine.handoff_pending->store(false);
  }
  KV_TRY_VOID(services.fail_interrupted_compactions(engine));
  KV_TRY_VOID(services.end_running_side_questions(engine));
  KV_TRY_VOID(commands::reopen_restarts(*engine.collab));
  KV_TRY_VOID(services.bootstrap_assignment_sources(engine));
  KV_TRY_VOID(services.init_coordinator_retry(*engine.collab));
  KV_TRY_VOID(services.reconcile_answer_deliveries(engine));
  KV_TRY_VOID(services.reconcile_review_requests(engine));
  if (engine.collab_preexisting) KV_TRY_VOID(services.reconcile_resume_retries(engine));
  if (engine.collab_preexisting) KV_TRY_VOID(services.reopen_unrecorded_tool_calls(engine));
  KV_TRY_VOID(services.reconcile_mcp_state(engine));
  KV_TRY_VOID(services.reconcile_session_recoveries(engine));
  if (engine.collab_preexisting) KV_TRY_VOID(services.queue_restart_resumes(engine));
  return {};
}

}  // namespace

Engine::~Engine() = default;

std::expected<Engine, Kind> Engine::open(std::shared_ptr<vocab::workspace::OwnerLocks> workspace_owner,
                                         registry::ProjectRegistration project, ConversationRecord conversation,
                                         std::string user_key, std::unique_ptr<NativeHost> native_host,
                                         std::string bridge_url, EngineEnvironment environment) {
  // Everything acquired below lives in `engine` (or in locals declared after
  // the arguments), so a failure releases it in reverse order: stores,
  // conversation lock, then the arguments' shares and the host.
  KV_TRY_VOID(check_identity(workspace_owner.get(), project, conversation));
  KV_TRY(Parts parts, take_conversation_dir(workspace_owner, project, conversation, environment));

  Engine engine;
  engine.conversation_owner = std::move(parts.conversation_owner);
  engine.conversation_dir = std::move(parts.conversation_dir);
  if (environment.services) engine.services = std::move(environment.services);
  if (environment.clock) engine.clock = environment.clock;

  KV_TRY(engine.dispatcher_key, vocab::ids::new_prefixed_id("dispatcher-"));
  KV_TRY(engine.principals, initial_principals(project.project_id, user_key, engine.dispatcher_key));
  engine.handoff_pending = std::make_shared<std::atomic<bool>>(false);

  const Path dir(engine.conversation_dir);
  KV_TRY(application::sqlite::TaskStore task_store,
         from_task(application::sqlite::open((dir / "lab.sqlite").native(), project.project_id)));
  engine.task_app.emplace(std::move(task_store), engine.principals, engine.handoff_pending);

  KV_TRY(const auto admissions,
         from_task(application::sqlite::pending_turn_admissions(engine.task_app->store.connection)));

  const std::string collab_path = (dir / "collaboration.sqlite").native();
  KV_TRY_VOID(store::check_database_paths(collab_path));
  KV_TRY(store::CollaborationStore collab,
         store::open_collaboration_store(collab_path, project.project_id, admissions.empty()));
  engine.collab_preexisting = collab.had_schema;
  engine.collab.emplace(std::move(collab));

  KV_TRY_VOID(engine.services->settle_turn_admissions(*engine.task_app, *engine.collab));

  const auto now = engine.clock->now_ms();
  if (!now) return std::unexpected(Kind(Kind::Storage));
  KV_TRY_VOID(from_task(application::outbox::sweep_expired_leases(*engine.task_app, engine.dispatcher_key,
                                                                   static_cast<std::int64_t>(*now))));
  KV_TRY_VOID(store::load_lab_state(*engine.collab));

  KV_TRY(const std::string tag, vocab::ids::new_prefixed_id(""));
  engine.engine_tag = tag.substr(0, 16);
  engine.native_host = std::move(native_host);
  engine.bridge_url = std::move(bridge_url);
  engine.project = std::move(project);
  engine.conversation = std::move(conversation);
  engine.workspace_owner = std::move(workspace_owner);

  KV_TRY_VOID(reconcile_at_open(engine));
  return engine;
}

std::expected<Engine, Kind> Engine::open_for_launch(std::shared_ptr<vocab::workspace::OwnerLocks> workspace_owner,
                                                    std::string project_name, std::string user_key,
                                                    std::unique_ptr<NativeHost> native_host, std::string bridge_url,
                                                    EngineEnvironment environment) {
  if (!workspace_owner) return std::unexpected(Kind(Kind::Forbidden));
  registry::ProjectRegistration project{workspace_owner->project, std::move(project_name),
                                        workspace_owner->workspace.native(), workspace_owner->private_directory.native()};
  ConversationRecord conversation{project.project_id, std::string(kDefaultConversation),
                                  std::string(kDefaultConversationName)};
  return open(std::move(workspace_owner), std::move(project), std::move(conversation), std::move(user_key),
              std::move(native_host), std::move(bridge_url), std::move(environment));
}

std::expected<void, Kind> Engine::verify_project_registration(ProjectRegistryHandle registry) {
  if (!registry) return fail(Kind::Storage);
  std::expected<registry::ProjectRegistration, Kind> stored = [&]() -> std::expected<registry::ProjectRegistration, Kind> {
    auto locked = registry->lock();
    if (!locked) return std::unexpected(Kind(Kind::Storage));
    if (!**locked) return std::unexpected(Kind(Kind::Storage));
    return (**locked)->read_project(project.project_id);
  }();
  if (!stored) return std::unexpected(stored.error());
  if (!same_path(stored->workspace, Path(project.workspace)) ||
      !same_path(stored->private_state, Path(project.private_state))) {
    return fail(Kind::Forbidden);
  }
  project_registry = std::move(registry);
  return {};
}

ProjectLocation Engine::project_location() const { return ProjectLocation{project, conversation_dir}; }

std::expected<std::string, Kind> Engine::new_bridge_id() const {
  KV_TRY(const std::string id, vocab::ids::new_prefixed_id(""));
  return "bridge-" + engine_tag + "-" + id;
}

std::expected<void, Kind> Engine::attach_shared_admission_pool(std::shared_ptr<admission_pool::AdmissionPool> pool) {
  return attach_admission_pool(*this, std::move(pool));
}

void Engine::release_startup_entry(std::string_view session_id, std::string_view attempt_id) {
  const auto found = unconfirmed_closures.find(std::string(session_id));
  if (found != unconfirmed_closures.end() && found->second.attempt_id == attempt_id) unconfirmed_closures.erase(found);
}

std::expected<void, Kind> close(Engine& engine) {
  std::expected<void, Kind> result;
  const auto keep_first = [&](std::expected<void, Kind> step) {
    if (!step && result) result = std::unexpected(step.error());
  };
  engine.closed = true;
  engine.conversation_owner.reset();
  if (engine.collab) {
    keep_first(store::release_connection(*engine.collab));
    engine.collab.reset();
  }
  ++engine.local_change_count;
  if (engine.task_app) {
    keep_first(from_task(application::sqlite::release_database(engine.task_app->store)));
    engine.task_app.reset();
  }
  return result;
}

std::expected<std::shared_ptr<const lab_state::LabState>, Kind> read_state(Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  return store::load_lab_state(*engine.collab);
}

}  // namespace korvelin::collab::engine
