#pragma once
// The process-resources view of an open project: which agent process belongs
// to the coordinator or to one task run now, and its processor and memory
// use. The engine is read twice, before and after the sampling, so that the
// answer says whether the reading still belongs to the current observation.
#include <expected>

#include "korvelin-web/service/runtime_views.hpp"

namespace korvelin::web::service::process_resources {

// Blocks while the processes are sampled.
std::expected<ProcessResourcesView, ServiceError> load_view(const RuntimeViewContext& context, const ViewScope& scope);

}  // namespace korvelin::web::service::process_resources
