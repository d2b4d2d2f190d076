#include "korvelin-collaboration/engine/services.hpp"

#include "korvelin-collaboration/governance/answer_delivery.hpp"

namespace korvelin::collab::engine {

Status EngineServices::reconcile_answer_deliveries(Engine& engine) {
  return governance::reconcile_answer_deliveries(engine);
}

std::shared_ptr<EngineServices> default_services() {
  static const std::shared_ptr<EngineServices> defaults = std::make_shared<EngineServices>();
  return defaults;
}

}  // namespace korvelin::collab::engine
