#include "korvelin-collaboration/engine/services.hpp"

namespace korvelin::collab::engine {

std::shared_ptr<EngineServices> default_services() {
  static const std::shared_ptr<EngineServices> defaults = std::make_shared<EngineServices>();
  return defaults;
}

}  // namespace korvelin::collab::engine
