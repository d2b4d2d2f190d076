#pragma once
// The native-background view of an open project: the background tasks that
// the agents' runtimes reported, for the coordinator or for one task run.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "korvelin-web/runtime_views.hpp"

namespace korvelin::web::background_work {

boost::asio::awaitable<std::expected<NativeBackgroundView, ApiErrorBody>> load_view(
    RuntimeViewProjects& projects, server::BlockingPool& pool, std::string project_id, ViewScope scope);

// GET /api/v1/projects/{project}/native-background and
// /api/v1/projects/{project}/tasks/{task}/runs/{run}/native-background.
server::Router routes(std::shared_ptr<RuntimeViewProjects> projects, server::BlockingPool& pool);

}  // namespace korvelin::web::background_work
