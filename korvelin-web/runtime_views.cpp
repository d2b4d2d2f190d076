#include "korvelin-web/runtime_views.hpp"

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

}  // namespace korvelin::web::runtime_views
