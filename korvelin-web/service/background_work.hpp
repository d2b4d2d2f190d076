#pragma once
// The native-background view of an open project: the background tasks that
// the agents' runtimes reported, for the coordinator or for one task run.
#include <expected>

#include "korvelin-web/service/runtime_views.hpp"

namespace korvelin::web::service::background_work {

std::expected<NativeBackgroundView, ServiceError> load_view(const RuntimeViewContext& context, const ViewScope& scope);

}  // namespace korvelin::web::service::background_work
