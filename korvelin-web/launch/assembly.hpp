#pragma once
// Service assembly: `serve` turns one launch configuration into a bound (not
// yet accepting) HTTP service, or the start-up failure that stopped it. On
// the way it takes the workspace, checks the web directory, makes the service
// id and the launch token, binds 127.0.0.1, publishes the ready file, opens
// the launch project's default conversation, builds the service state and
// the service record, opens the open-projects map with the launch project and
// assembles the route table with its layers (guard layer, stopping gate,
// routes, static files as the fallback).
//
// The lifecycle receives the RunningService: it starts accepting, stops the
// listener and drains the connections; dropping the RunningService removes
// the ready file and releases the workspace.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/native_host.hpp"
#include "korvelin-web/routes/context.hpp"
#include "korvelin-web/service/error.hpp"
#include "korvelin-web/service/scope_engine.hpp"
#include "korvelin-web/launch/launch_config.hpp"
#include "korvelin-web/launch/ownership_failure.hpp"
#include "korvelin-web/server/listener.hpp"
#include "korvelin-web/server/runtime.hpp"
#include "korvelin-web/server/stopping_gate.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::vocab::workspace {
struct OwnerLocks;
}  // namespace korvelin::vocab::workspace

namespace korvelin::web {
namespace agent_config {
struct StoreHandles;
}  // namespace agent_config
namespace agents {
class RuntimeState;
}  // namespace agents
namespace service {
class ServiceState;
class EventHub;
class OpenProjectsView;
class PumpWakeSignal;
namespace directory_picker {
class FolderDialog;
class DirectoryPicker;
}  // namespace directory_picker
}  // namespace service
}  // namespace korvelin::web

namespace korvelin::web::launch {

namespace ready_file {
class ReadyFileGuard;
}  // namespace ready_file

// What the open-projects map is opened with: the launch project's context
// and ownership, the launch token, the tool-call endpoint and the runtime
// state.
struct OpenProjectsInputs {
  service::ScopeContext launch_context;
  std::shared_ptr<vocab::workspace::OwnerLocks> launch_owner;
  std::string launch_token;
  std::string tool_call_url;
  std::shared_ptr<agents::RuntimeState> runtime_state;
  std::filesystem::path private_dir;
};
using OpenProjectsFactory =
    std::function<std::expected<std::shared_ptr<service::OpenProjectsView>, service::ServiceError>(const OpenProjectsInputs&)>;

// The inputs of `serve` beside the launch configuration.
struct ServeInputs {
  // The agent-configuration store's shared handles (none configured: empty).
  std::shared_ptr<agent_config::StoreHandles> agent_config;
  // The shared state of the agent runtimes.
  std::shared_ptr<agents::RuntimeState> runtime_state;
  // The service's event hub, which the runtime state carries.
  std::shared_ptr<service::EventHub> event_hub;
  // The engine's host; none: the service's own, which offers no agent
  // runtime yet.
  std::unique_ptr<collab::engine::NativeHost> engine_host;
  // The directory picker's folder dialog; none: the system dialog.
  std::shared_ptr<service::directory_picker::FolderDialog> folder_dialog;
  // Opens the map of open projects; empty: the service's own map, holding
  // the launch project.
  OpenProjectsFactory open_projects;
  // The project registry's check of a workspace binding, asked when the
  // workspace ownership names another project; empty: no registry to ask.
  WorkspaceBindingCheck registry_check;
  // Routers of further areas.
  std::vector<routes::RouteBuilder> routes;
};

class RunningService {
 public:
  RunningService();
  RunningService(RunningService&&) noexcept;
  RunningService& operator=(RunningService&&) noexcept;
  ~RunningService();  // drops the ready file guard (removing the ready file)

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  const std::string& service_url() const { return service_url_; }
  // The service URL + "/#token=" + the launch token.
  const std::string& launch_url() const { return launch_url_; }
  // The service URL + "/api/bridge/v1".
  const std::string& tool_call_url() const { return tool_call_url_; }
  const std::string& launch_token() const { return launch_token_; }
  const std::string& service_id() const { return service_id_; }
  const std::filesystem::path& ready_file() const { return ready_file_path_; }

  const std::shared_ptr<server::HttpListener>& listener() const { return listener_; }
  // The route table with its layers, the handler every request goes to.
  const server::Handler& handler() const { return handler_; }
  const std::shared_ptr<service::ServiceState>& service_state() const { return service_state_; }
  const std::shared_ptr<service::OpenProjectsView>& open_projects() const { return open_projects_; }
  // The workspace ownership, held for the life of the service.
  const std::shared_ptr<vocab::workspace::OwnerLocks>& owner_locks() const { return owner_locks_; }
  const std::shared_ptr<service::EventHub>& event_hub() const { return event_hub_; }
  const std::shared_ptr<service::directory_picker::DirectoryPicker>& directory_picker() const { return directory_picker_; }

  // Starts accepting connections. `on_failure` runs once if the listening
  // socket fails.
  void start_accepting(std::function<void(boost::system::error_code)> on_failure = {});
  // Removes the ready file now (it is removed on destruction otherwise).
  void drop_ready_file();

 private:
  friend std::expected<RunningService, StartupError> serve(server::Runtime&, const LaunchConfig&, ServeInputs);

  std::string service_url_;
  std::string launch_url_;
  std::string tool_call_url_;
  std::string launch_token_;
  std::string service_id_;
  std::filesystem::path ready_file_path_;
  std::shared_ptr<server::HttpListener> listener_;
  server::Handler handler_;
  std::shared_ptr<vocab::workspace::OwnerLocks> owner_locks_;
  std::unique_ptr<ready_file::ReadyFileGuard> ready_guard_;
  std::shared_ptr<service::ServiceState> service_state_;
  std::shared_ptr<service::OpenProjectsView> open_projects_;
  std::shared_ptr<service::EventHub> event_hub_;
  std::shared_ptr<service::directory_picker::DirectoryPicker> directory_picker_;
};

// The stopping gate's view of the service: the phase decides under the
// operations lock, and every answered state change wakes the pump thread.
std::shared_ptr<server::GateState> service_gate(std::shared_ptr<service::ServiceState> state,
                                                std::shared_ptr<service::PumpWakeSignal> pump_wake);

// Binds and assembles the service on `runtime` (whose threads may or may not
// run yet). The one wait is the binding of the listener.
std::expected<RunningService, StartupError> serve(server::Runtime& runtime, const LaunchConfig& config,
                                                  ServeInputs inputs);

}  // namespace korvelin::web::launch
