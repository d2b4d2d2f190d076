#pragma once
// The process-resources view of an open project: which agent process belongs
// to the coordinator or to one task run now, and its processor and memory
// use. The engine is read twice, before and after the sampling, so that the
// answer says whether the reading still belongs to the current observation.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "korvelin-web/runtime_views.hpp"

namespace korvelin::web::process_resources {

boost::asio::awaitable<std::expected<ProcessResourcesView, ApiErrorBody>> load_view(
    RuntimeViewProjects& projects, server::BlockingPool& pool, std::string project_id, ViewScope scope);

// GET /api/v1/projects/{project}/process-resources and
// /api/v1/projects/{project}/tasks/{task}/runs/{run}/process-resources.
server::Router routes(std::shared_ptr<RuntimeViewProjects> projects, server::BlockingPool& pool);

}  // namespace korvelin::web::process_resources
