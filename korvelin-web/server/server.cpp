#include "korvelin-web/server/server.hpp"

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"
#include "korvelin-support/fs/private.hpp"
#include "korvelin-support/platform/executable.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-web/api_error.hpp"
#include "korvelin-web/launch_paths.hpp"
#include "korvelin-web/launch_token.hpp"
#include "korvelin-web/local_backup/restore_guard.hpp"
#include "korvelin-web/ready_file.hpp"
#include "korvelin-web/security.hpp"
#include "korvelin-web/service_record.hpp"

namespace korvelin::web::server {

namespace fs = support::fs;

RunningService::RunningService() = default;
RunningService::RunningService(RunningService&&) noexcept = default;
RunningService& RunningService::operator=(RunningService&&) noexcept = default;
RunningService::~RunningService() = default;

std::uint16_t RunningService::port() const { return listener_ ? listener_->port() : 0; }

void RunningService::start_accepting(std::function<void(boost::system::error_code)> on_failure) {
  listener_->start(handler_, std::move(on_failure));
}

void RunningService::drop_ready_file() {
  if (ready_guard_) ready_guard_->drop();
}

namespace {

ListenerOptions listener_options() {
  ListenerOptions options;
  // A head that cannot be read never reaches the layers; it still gets the
  // one error body and the security headers.
  options.bad_request = security::unreadable_request_answer;
  options.internal_error = security::internal_error_answer;
  return options;
}

Handler api_only_fallback() {
  return [](Request&) -> asio::awaitable<Response> { co_return Response::empty(http::status::not_found); };
}

}  // namespace

Router assemble_routes(const RouteContext& context, Handler fallback) {
  (void)context;
  Router router;
  router.fallback(std::move(fallback));
  return router;
}

std::expected<RunningService, StartupError> serve(Runtime& runtime, const LaunchConfig& config, ServeInputs inputs) {
  // 1. No unfinished local restore.
  if (auto restore = local_backup::check_startup(config); !restore) {
    return std::unexpected(StartupError::reported(restore.error().code, restore.error().message));
  }
  // 2. The private state directory, canonicalised once (a linked home is
  // fine), and every level of it a real directory.
  const auto private_dir = fs::canonical_path(config.private_state);
  if (!private_dir || !fs::check_directory_chain(*private_dir, fs::MissingLevels::Refuse)) {
    return std::unexpected(StartupError(StartupError::ReadyFileWriteFailed));
  }
  // 3. Workspace ownership. Integration point: the owner locks come next.
  const auto workspace = fs::canonical_path(config.workspace);
  if (!workspace) return std::unexpected(StartupError::workspace("workspace and private state must be existing directories"));
  // 4. Private directory protection.
  if (!fs::protect_private_directory(*private_dir)) {
    return std::unexpected(StartupError(StartupError::ReadyFileWriteFailed));
  }
  // 5. Web directory.
  std::filesystem::path web_dir;
  if (!config.web_dir.empty()) {
    auto checked = launch_paths::check_web_dir(config.web_dir, *private_dir);
    if (!checked) return std::unexpected(checked.error());
    web_dir = std::move(*checked);
  }
  // 6. Service id.
  auto service_id = vocab::ids::new_prefixed_id("service-");
  if (!service_id) return std::unexpected(StartupError(StartupError::RandomUnavailable));
  // 7. Ready file path.
  auto ready_path = launch_paths::check_ready_file(
      ready_file::default_path(config.ready_file, *private_dir, *service_id), *private_dir);
  if (!ready_path) return std::unexpected(ready_path.error());
  // 8. Launch token.
  auto token = launch_token::generate();
  if (!token) return std::unexpected(token.error());
  // 9, 10. Bind 127.0.0.1 only.
  auto listener = HttpListener::bind(runtime.io(), config.port, listener_options());
  if (!listener) return std::unexpected(StartupError(StartupError::ListenFailed));

  RunningService service;
  service.listener_ = std::move(*listener);
  service.service_id_ = std::move(*service_id);
  service.launch_token_ = std::move(*token);
  // 11. URLs.
  service.service_url_ = "http://127.0.0.1:" + std::to_string(service.listener_->port());
  service.launch_url_ = service.service_url_ + "/#token=" + service.launch_token_;
  service.tool_call_url_ = service.service_url_ + "/api/bridge/v1";
  // 12. Ready file.
  auto guard = ready_file::publish(*ready_path, ready_file::ReadyRecord{service.launch_url_, config.project_id,
                                                                        workspace->native(), service.service_id_});
  if (!guard) return std::unexpected(guard.error());
  service.ready_guard_ = std::move(*guard);
  service.ready_file_path_ = *ready_path;
  // 20. Executable path.
  const auto executable = platform::current_executable();
  if (!executable) return std::unexpected(StartupError(StartupError::InvalidArguments));
  // 22. Service record.
  if (auto written = service_record::write({config.project_id, *workspace, *private_dir, service.service_id_,
                                            *ready_path, *executable, web_dir});
      !written) {
    return std::unexpected(written.error());
  }
  service.event_hub_ = std::move(inputs.event_hub);
  // 27. Routes and layers.
  RouteContext context;
  context.event_hub = service.event_hub_;
  context.runtime = &runtime;
  context.web_dir = web_dir;
  Router routes = assemble_routes(context, api_only_fallback());
  service.handler_ = with_layer(std::move(routes).into_handler(),
                                security::guard_layer(security::SecurityState::for_port(
                                    service.listener_->port(), service.launch_token_)));
  return service;
}

}  // namespace korvelin::web::server
