#include "korvelin-web/service/native_quota.hpp"

namespace korvelin::web::service::native_quota {

std::expected<NativeQuotaView, ServiceError> load_view(const RuntimeViewContext& context, const ViewScope& scope) {
  return runtime_views::read_engine<NativeQuotaView>(
      context, [&scope](RuntimeViewEngine& engine) { return engine.native_quota_view(scope); });
}

}  // namespace korvelin::web::service::native_quota
