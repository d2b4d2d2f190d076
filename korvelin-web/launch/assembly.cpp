#include "korvelin-web/launch/assembly.hpp"

#include <boost/asio/awaitable.hpp>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"
#include "korvelin-support/fs/private.hpp"
#include "korvelin-support/platform/executable.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-web/agents/no_runtime_host.hpp"
#include "korvelin-web/launch/launch_paths.hpp"
#include "korvelin-web/launch/launch_token.hpp"
#include "korvelin-web/launch/private_temporaries.hpp"
#include "korvelin-web/launch/ready_file.hpp"
#include "korvelin-web/launch/service_record.hpp"
#include "korvelin-web/local_backup/restore_guard.hpp"
#include "korvelin-web/routes/api.hpp"
#include "korvelin-web/routes/errors.hpp"
#include "korvelin-web/server/security.hpp"
#include "korvelin-web/server/static_files.hpp"
#include "korvelin-web/server/stopping_gate.hpp"
#include "korvelin-web/service/concurrency.hpp"
#include "korvelin-web/service/directory_picker.hpp"
#include "korvelin-web/service/engine_scope.hpp"
#include "korvelin-web/service/event_hub.hpp"
#include "korvelin-web/service/lifecycle_journal.hpp"
#include "korvelin-web/service/open_projects.hpp"
#include "korvelin-web/service/pump_thread.hpp"
#include "korvelin-web/service/service_state.hpp"

namespace korvelin::web::launch {

namespace fs = support::fs;

RunningService::RunningService() = default;
RunningService::RunningService(RunningService&&) noexcept = default;
RunningService& RunningService::operator=(RunningService&&) noexcept = default;
RunningService::~RunningService() {
  // The open conversations give back the workspace ownership with the
  // service, not whenever the last connection still finishing on an I/O
  // thread lets go of its route context.
  if (!open_projects_) return;
  auto contexts = open_projects_->all_contexts();
  if (!contexts) return;
  for (const service::ScopeContext& context : *contexts) {
    auto locked = context.engine->lock();
    if (locked && **locked) (**locked)->release();
  }
}

std::uint16_t RunningService::port() const { return listener_ ? listener_->port() : 0; }

void RunningService::start_accepting(std::function<void(boost::system::error_code)> on_failure) {
  listener_->start(handler_, std::move(on_failure));
}

void RunningService::drop_ready_file() {
  if (ready_guard_) ready_guard_->drop();
}

namespace {

using server::Handler;
using server::HttpListener;
using server::ListenerOptions;
using server::Request;
using server::Response;
using server::Runtime;
namespace asio = boost::asio;
namespace http = server::http;

ListenerOptions listener_options(Runtime& runtime) {
  ListenerOptions options;
  options.connection_context = [&runtime]() -> asio::io_context& { return runtime.next_context(); };
  // A head that cannot be read never reaches the layers; it still gets the
  // one error body and the security headers.
  options.bad_request = server::security::unreadable_request_answer;
  options.internal_error = server::security::internal_error_answer;
  return options;
}

Handler api_only_fallback() {
  return [](Request&) -> asio::awaitable<Response> { co_return Response::empty(http::status::not_found); };
}

// The stopping gate's view of the service: the phase decides under the
// operations lock, and every answered state change wakes the pump thread.
class ServiceGate final : public server::GateState {
 public:
  ServiceGate(std::shared_ptr<service::ServiceState> state, std::shared_ptr<service::PumpWakeSignal> pump_wake)
      : state_(std::move(state)), pump_wake_(std::move(pump_wake)) {}

  asio::awaitable<Admission> admit(bool tool_call) override {
    auto admission = co_await service::service_state::admit_state_change(*state_, tool_call);
    Admission out;
    out.hold = std::make_shared<service::OperationsLock::Guard>(std::move(admission.hold));
    switch (admission.decision) {
      case service::service_state::Admission::Admit:
        out.decision = Decision::Admit;
        break;
      case service::service_state::Admission::Stopping:
        out.decision = Decision::Stopping;
        break;
      case service::service_state::Admission::Failed:
        out.decision = Decision::Failed;
        break;
    }
    co_return out;
  }
  void answered() override { pump_wake_->wake(); }

 private:
  std::shared_ptr<service::ServiceState> state_;
  std::shared_ptr<service::PumpWakeSignal> pump_wake_;
};

}  // namespace

std::shared_ptr<server::GateState> service_gate(std::shared_ptr<service::ServiceState> state,
                                                std::shared_ptr<service::PumpWakeSignal> pump_wake) {
  return std::make_shared<ServiceGate>(std::move(state), std::move(pump_wake));
}

namespace {

// The last component of the workspace path; "Project" when it has none or
// it is not UTF-8.
std::string display_name(const std::filesystem::path& workspace) {
  const std::string last = workspace.filename().native();
  if (last.empty() || !support::utf8::valid(last)) return "Project";
  return last;
}

StartupError reported(const service::ServiceError& error) {
  const auto body = routes::from_service_error(error);
  return StartupError::reported(body.code, body.message);
}

}  // namespace

std::expected<RunningService, StartupError> serve(Runtime& runtime, const LaunchConfig& config, ServeInputs inputs) {
  // 1. No unfinished local restore.
  if (auto restore = local_backup::check_startup(config); !restore) {
    return std::unexpected(StartupError::reported(restore.error().code, restore.error().message));
  }
  // 2. The private state directory, canonicalised once (a linked home is
  // fine), and every level of it a real directory.
  const auto configured_private = fs::canonical_path(config.private_state);
  if (!configured_private || !fs::check_directory_chain(*configured_private, fs::MissingLevels::Refuse)) {
    return std::unexpected(StartupError(StartupError::ReadyFileWriteFailed));
  }
  // 3. Workspace ownership; later paths use its recorded forms.
  auto owner = vocab::workspace::acquire_owner_locks(config.workspace, config.private_state, config.project_id);
  if (!owner) return std::unexpected(explain_ownership_failure(config, owner.error(), inputs.registry_check));
  const std::filesystem::path workspace = (*owner)->workspace;
  const std::filesystem::path private_dir = (*owner)->private_directory;
  // 4. Private directory protection.
  if (!fs::protect_private_directory(private_dir)) {
    return std::unexpected(StartupError(StartupError::ReadyFileWriteFailed));
  }
  // Owned now: what a killed run left half written there goes (best effort).
  private_temporaries::remove_leftovers(private_dir);
  // 5. Web directory.
  std::filesystem::path web_dir;
  if (!config.web_dir.empty()) {
    auto checked = launch_paths::check_web_dir(config.web_dir, private_dir);
    if (!checked) return std::unexpected(checked.error());
    web_dir = std::move(*checked);
  }
  // 6. Service id.
  auto service_id = vocab::ids::new_prefixed_id("service-");
  if (!service_id) return std::unexpected(StartupError(StartupError::RandomUnavailable));
  // 7. Ready file path.
  auto ready_path = launch_paths::check_ready_file(
      ready_file::default_path(config.ready_file, private_dir, *service_id), private_dir);
  if (!ready_path) return std::unexpected(ready_path.error());
  // 8. Launch token.
  auto token = launch_token::generate();
  if (!token) return std::unexpected(token.error());
  // 9, 10. Bind 127.0.0.1 only.
  auto listener = HttpListener::bind(runtime.io(), config.port, listener_options(runtime));
  if (!listener) return std::unexpected(StartupError(StartupError::ListenFailed));

  // From here on, a failure drops what the service holds: the ready file
  // (through its guard), the ownership and the listener.
  RunningService service;
  service.listener_ = std::move(*listener);
  service.owner_locks_ = std::move(*owner);
  service.service_id_ = std::move(*service_id);
  service.launch_token_ = std::move(*token);
  // 11. URLs.
  service.service_url_ = "http://127.0.0.1:" + std::to_string(service.listener_->port());
  service.launch_url_ = service.service_url_ + "/#token=" + service.launch_token_;
  // 12. Ready file.
  auto guard = ready_file::publish(*ready_path, ready_file::ReadyRecord{service.launch_url_, config.project_id,
                                                                        workspace.native(), service.service_id_});
  if (!guard) return std::unexpected(guard.error());
  service.ready_guard_ = std::move(*guard);
  service.ready_file_path_ = *ready_path;
  // 13. Tool-call endpoint.
  service.tool_call_url_ = service.service_url_ + "/api/bridge/v1";
  // 14. The project's display name.
  const std::string project_name = display_name(workspace);
  // 15, 20. The running program (the engine host finds its bridge beside it).
  const auto executable = platform::current_executable();
  if (!executable) return std::unexpected(StartupError(StartupError::InvalidArguments));
  std::unique_ptr<collab::engine::NativeHost> host =
      inputs.engine_host ? std::move(inputs.engine_host) : std::make_unique<agents::NoRuntimeHost>();
  // 16, 17. The launch project's default conversation with its stores.
  auto engine = collab::engine::Engine::open_for_launch(service.owner_locks_, project_name, service.launch_token_,
                                                        std::move(host), service.tool_call_url_);
  if (!engine) return std::unexpected(StartupError::storage(vocab::ApplicationError::Storage));
  // 18. Service state.
  auto state = service::service_state::open({config.project_id, workspace, private_dir}, service.service_id_);
  if (!state) return std::unexpected(StartupError(StartupError::ReadyFileWriteFailed));
  service.service_state_ = std::move(*state);
  // 19. The event hub.
  service.event_hub_ = inputs.event_hub ? std::move(inputs.event_hub) : std::make_shared<service::EventHub>();
  service::service_state::attach_event_hub(*service.service_state_, service.event_hub_);
  // 21. Candidate line.
  if (!service::lifecycle_journal::append_candidate(*service.service_state_, *executable, web_dir)) {
    return std::unexpected(StartupError(StartupError::ReadyFileWriteFailed));
  }
  // 22. Service record.
  if (auto written = service_record::write({config.project_id, workspace, private_dir, service.service_id_,
                                            *ready_path, *executable, web_dir});
      !written) {
    return std::unexpected(written.error());
  }
  // 23. The launch project's context.
  service::OpenProjects::Entry launch{config.project_id, std::string(collab::engine::kDefaultConversation),
                                      service::scope_context(std::move(*engine))};
  // 24. Open projects with the launch project in them, with the concurrency
  // settings from the private state directory.
  auto concurrency = service::concurrency::load_settings(private_dir);
  if (!concurrency) return std::unexpected(reported(concurrency.error()));
  if (inputs.open_projects) {
    auto opened = inputs.open_projects(OpenProjectsInputs{launch.context, service.owner_locks_,
                                                          service.launch_token_, service.tool_call_url_,
                                                          inputs.runtime_state, private_dir});
    if (!opened) return std::unexpected(reported(opened.error()));
    service.open_projects_ = std::move(*opened);
  } else {
    service.open_projects_ = std::make_shared<service::OpenProjects>(std::move(launch));
  }
  // 27. Routes and layers: the guard layer outermost, then the stopping
  // gate, then the routes with the workbench files (or an empty 404) last.
  routes::RouteContext context;
  context.service_state = service.service_state_;
  context.open_projects = service.open_projects_;
  context.event_hub = service.event_hub_;
  context.web_dir = web_dir;
  context.concurrency = *concurrency;
  // The picker follows the service's stop signal and announces its requests.
  service.directory_picker_ = service::directory_picker::create(std::move(inputs.folder_dialog),
                                                                service.service_state_->stop_signal());
  service.directory_picker_->attach_events(service.event_hub_);
  context.directory_picker = service.directory_picker_;
  routes::RouteTable table(runtime.blocking());
  routes::add_api_routes(table, context, inputs.routes);
  server::Router router = std::move(table).into_router();
  router.fallback(web_dir.empty() ? api_only_fallback()
                                  : std::move(server::static_files::router(web_dir, runtime.blocking())).into_handler());
  const auto body_limits = router.body_limits();
  Handler handler = std::move(router).into_handler();
  handler = server::with_layer(std::move(handler),
                               server::stopping_gate(service_gate(service.service_state_,
                                                                  service.open_projects_->pump_wake_handle()),
                                                     body_limits));
  service.handler_ = server::with_layer(std::move(handler), server::security::guard_layer(server::security::SecurityState::for_port(
                                                               service.listener_->port(), service.launch_token_)));
  return service;
}

}  // namespace korvelin::web::launch
