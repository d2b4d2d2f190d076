#pragma once
// The service's shared state of the agent runtimes, built once at start:
// where the agents' skills and manually chosen programs live, the service's
// event hub, and the slot for the agent-configuration area's handle.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "korvelin-support/platform/locations.hpp"
#include "korvelin-web/launch/launch_config.hpp"

namespace korvelin::web {
namespace service {
class EventHub;
}
namespace agent_config {
struct StoreHandles;
}

namespace agents {

class RuntimeState {
 public:
  // The file of the manually chosen agent programs, in the private state
  // directory.
  std::filesystem::path manual_paths_file;
  // "skills" beside the agent-configuration root (when one is given), then
  // "korvelin-skills" in the temporary directory.
  std::vector<std::filesystem::path> skills_directories;
  // The service's event hub, handed to the service assembly.
  std::shared_ptr<service::EventHub> event_hub;
  // The agent-configuration area, placed by the launch before the state is
  // shared.
  std::shared_ptr<agent_config::StoreHandles> agent_config;
};

// Builds the state from the launch configuration; never fails. The event hub
// is the one the service will publish on.
std::shared_ptr<RuntimeState> load_runtime_state(const launch::LaunchConfig& config, std::shared_ptr<service::EventHub> event_hub,
                                                 const platform::EnvLookup& env);

}  // namespace agents
}  // namespace korvelin::web
