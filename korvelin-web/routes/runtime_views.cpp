#include "korvelin-web/routes/runtime_views.hpp"

#include <string>

#include "korvelin-web/service/background_work.hpp"
#include "korvelin-web/service/native_quota.hpp"
#include "korvelin-web/service/open_projects_view.hpp"
#include "korvelin-web/service/process_resources.hpp"

namespace korvelin::web::routes {
namespace {

using service::RuntimeViewContext;
using service::ViewScope;
using Projects = std::shared_ptr<service::RuntimeViewProjects>;

// The scope of a route: the run routes' task and run ids, else the coordinator.
ViewScope scope_of(const Request<NoBody>& request) {
  const std::string_view task = request.param("task");
  const std::string_view run = request.param("run");
  if (!task.empty() && !run.empty()) return service::view_scope::Run{std::string(task), std::string(run)};
  return service::view_scope::Coordinator{};
}

template <class View>
using Loader = std::expected<View, ServiceError> (*)(const RuntimeViewContext&, const ViewScope&);

// The view's two routes: the lookup names the permits, the read runs under one.
template <class View>
void add_view(RouteTable& table, const Projects& projects, std::string_view suffix, Loader<View> load) {
  PermitSource<NoBody> permits =
      [projects](const Request<NoBody>& request) -> std::expected<std::shared_ptr<exec::AsyncSemaphore>, ServiceError> {
    auto context = projects->require_open_project(request.param("project"));
    if (!context) return std::unexpected(context.error());
    return context->store_permits;
  };
  Handler<NoBody> handler = [projects, load](const Request<NoBody>& request) -> std::expected<Reply, ServiceError> {
    auto context = projects->require_open_project(request.param("project"));
    if (!context) return std::unexpected(context.error());
    auto view = load(*context, scope_of(request));
    if (!view) return std::unexpected(view.error());
    return json_reply(*view);
  };
  for (const std::string prefix : {"/api/v1/projects/{project}", "/api/v1/projects/{project}/tasks/{task}/runs/{run}"}) {
    const std::string pattern = prefix + std::string(suffix);
    table.add(Route<>{.method = http::verb::get, .pattern = pattern, .run = Run::Store, .handler = handler,
                      .permits = permits});
  }
}

}  // namespace

void add_runtime_view_routes(RouteTable& table, std::shared_ptr<service::RuntimeViewProjects> projects) {
  add_view<service::NativeBackgroundView>(table, projects, "/native-background", &service::background_work::load_view);
  add_view<service::NativeQuotaView>(table, projects, "/native-quota", &service::native_quota::load_view);
  add_view<service::ProcessResourcesView>(table, projects, "/process-resources",
                                          &service::process_resources::load_view);
}

void runtime_view_routes(RouteTable& table, const RouteContext& context) {
  std::shared_ptr<service::RuntimeViewProjects> projects =
      std::dynamic_pointer_cast<service::RuntimeViewProjects>(context.open_projects);
  if (!projects) projects = std::make_shared<service::NoOpenRuntimeViews>();
  add_runtime_view_routes(table, std::move(projects));
}

}  // namespace korvelin::web::routes
