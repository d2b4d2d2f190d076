#include "korvelin-collaboration/customization/run_config.hpp"

#include "korvelin-collaboration/store/lab_state_cache.hpp"

namespace korvelin::collab::customization {

std::expected<lab_state::AgentInstance, Kind> resolve_run_config(engine::Engine& engine, std::string_view instance_id) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto state = store::load_lab_state(*engine.collab);
  if (!state) return std::unexpected(state.error());
  const auto found = (*state)->instances.find(std::string(instance_id));
  if (found == (*state)->instances.end()) return std::unexpected(Kind::NotFound);
  return found->second;
}

std::expected<engine::RunConfiguration, Kind> resolve_supported_run_config(engine::Engine& engine,
                                                                          std::string_view instance_id) {
  auto instance = resolve_run_config(engine, instance_id);
  if (!instance) return std::unexpected(instance.error());
  return engine::RunConfiguration{std::move(*instance)};
}

}  // namespace korvelin::collab::customization
