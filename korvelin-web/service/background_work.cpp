#include "korvelin-web/service/background_work.hpp"

namespace korvelin::web::service::background_work {

std::expected<NativeBackgroundView, ServiceError> load_view(const RuntimeViewContext& context, const ViewScope& scope) {
  return runtime_views::read_engine<NativeBackgroundView>(
      context, [&scope](RuntimeViewEngine& engine) { return engine.native_background_view(scope); });
}

}  // namespace korvelin::web::service::background_work
