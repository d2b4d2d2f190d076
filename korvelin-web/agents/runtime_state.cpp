#include "korvelin-web/agents/runtime_state.hpp"

namespace korvelin::web::agents {

std::shared_ptr<RuntimeState> load_runtime_state(const launch::LaunchConfig& config, std::shared_ptr<service::EventHub> event_hub,
                                                 const platform::EnvLookup& env) {
  auto state = std::make_shared<RuntimeState>();
  state->manual_paths_file = config.private_state / "agent-runtime-executable-paths.json";
  if (config.agent_config_root) state->skills_directories.push_back(config.agent_config_root->parent_path() / "skills");
  state->skills_directories.push_back(platform::temp_directory(env) / "korvelin-skills");
  state->event_hub = std::move(event_hub);
  return state;
}

}  // namespace korvelin::web::agents
