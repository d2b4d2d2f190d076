#include "korvelin-web/runtime_views.hpp"

#include "korvelin-web/background_work.hpp"
#include "korvelin-web/native_quota.hpp"
#include "korvelin-web/process_resources.hpp"
#include "korvelin-web/server/server.hpp"
#include "korvelin-web/service/open_projects_view.hpp"

namespace korvelin::web::runtime_views {

ViewScope scope_of(const server::Request& request) {
  const auto task = request.param("task");
  const auto run = request.param("run");
  if (task && run) return view_scope::Run{std::string(*task), std::string(*run)};
  return view_scope::Coordinator{};
}

server::Router view_routes(std::string_view suffix, ViewLoader load) {
  auto handler = [load = std::move(load)](server::Request& request) -> boost::asio::awaitable<server::Response> {
    std::string project_id(request.param("project").value_or(""));
    ViewScope scope = scope_of(request);
    co_return co_await load(std::move(project_id), std::move(scope));
  };
  server::Router router;
  router.get("/api/v1/projects/{project}" + std::string(suffix), handler);
  router.get("/api/v1/projects/{project}/tasks/{task}/runs/{run}" + std::string(suffix), handler);
  return router;
}

server::Router assembled_routes(const server::RouteContext& context) {
  std::shared_ptr<RuntimeViewProjects> projects = std::dynamic_pointer_cast<RuntimeViewProjects>(context.open_projects);
  if (!projects) projects = std::make_shared<NoOpenRuntimeViews>();
  server::BlockingPool& pool = context.runtime->blocking();
  server::Router router;
  router.merge(background_work::routes(projects, pool));
  router.merge(native_quota::routes(projects, pool));
  router.merge(process_resources::routes(projects, pool));
  return router;
}

}  // namespace korvelin::web::runtime_views
