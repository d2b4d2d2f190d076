#include "korvelin-collaboration/engine/services.hpp"

#include "korvelin-collaboration/engine/lifecycle/restarts.hpp"
#include "korvelin-collaboration/engine/model_settings.hpp"
#include "korvelin-collaboration/governance/answer_delivery.hpp"

namespace korvelin::collab::engine {

Status EngineServices::reconcile_answer_deliveries(Engine& engine) {
  return governance::reconcile_answer_deliveries(engine);
}

Status EngineServices::drive_restarts(Engine& engine) { return lifecycle::drive_restarts(engine); }

std::expected<bool, Kind> EngineServices::restart_pending_for(Engine& engine, std::string_view session_key) {
  return engine::restart_pending_for(engine, session_key);
}

Status EngineServices::reconcile_session_settings(Engine& engine, std::string_view session_key) {
  const auto behind = engine::reconcile_session_settings(engine, session_key);
  if (!behind) return std::unexpected(behind.error());
  return {};
}

Status EngineServices::apply_model_settings(Engine& engine, std::string_view command_id, std::string_view instance_id,
                                            const std::vector<std::string>& changed,
                                            const lab_state::AgentInstance& saved,
                                            const std::vector<lab_state::RestartTarget>& targets) {
  return engine::apply_model_settings(engine, command_id, instance_id, changed, saved, targets);
}

std::shared_ptr<EngineServices> default_services() {
  static const std::shared_ptr<EngineServices> defaults = std::make_shared<EngineServices>();
  return defaults;
}

}  // namespace korvelin::collab::engine
