#pragma once
// The native-quota view of an open project: the usage-quota windows that the
// agents' runtimes reported, for the coordinator or for one task run.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "korvelin-web/runtime_views.hpp"

namespace korvelin::web::native_quota {

boost::asio::awaitable<std::expected<NativeQuotaView, ApiErrorBody>> load_view(
    RuntimeViewProjects& projects, server::BlockingPool& pool, std::string project_id, ViewScope scope);

// GET /api/v1/projects/{project}/native-quota and
// /api/v1/projects/{project}/tasks/{task}/runs/{run}/native-quota.
server::Router routes(std::shared_ptr<RuntimeViewProjects> projects, server::BlockingPool& pool);

}  // namespace korvelin::web::native_quota
