#pragma once
// The read-only runtime views of a project: native-background, native-quota
// and process-resources, each for the project's coordinator
// (/api/v1/projects/{project}/<view>) and for one task run
// (/api/v1/projects/{project}/tasks/{task}/runs/{run}/<view>). Each runs on
// the blocking pool under one of the project's store-work permits.
#include <memory>

#include "korvelin-web/routes/context.hpp"
#include "korvelin-web/routes/table.hpp"
#include "korvelin-web/service/runtime_views.hpp"

namespace korvelin::web::routes {

void add_runtime_view_routes(RouteTable& table, std::shared_ptr<service::RuntimeViewProjects> projects);

// The six routes of the assembled service: the open-projects map answers the
// lookups when it offers them (implements RuntimeViewProjects); a map that
// does not has no project open.
void runtime_view_routes(RouteTable& table, const RouteContext& context);

}  // namespace korvelin::web::routes
