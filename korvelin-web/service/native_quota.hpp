#pragma once
// The native-quota view of an open project: the usage-quota windows that the
// agents' runtimes reported, for the coordinator or for one task run.
#include <expected>

#include "korvelin-web/service/runtime_views.hpp"

namespace korvelin::web::service::native_quota {

std::expected<NativeQuotaView, ServiceError> load_view(const RuntimeViewContext& context, const ViewScope& scope);

}  // namespace korvelin::web::service::native_quota
