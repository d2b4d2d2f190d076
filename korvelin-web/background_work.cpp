#include "korvelin-web/background_work.hpp"

namespace korvelin::web::background_work {

boost::asio::awaitable<std::expected<NativeBackgroundView, ApiErrorBody>> load_view(
    RuntimeViewProjects& projects, server::BlockingPool& pool, std::string project_id, ViewScope scope) {
  return runtime_views::load_engine_view<NativeBackgroundView>(projects, pool, std::move(project_id), std::move(scope),
                                                               &RuntimeViewEngine::native_background_view);
}

server::Router routes(std::shared_ptr<RuntimeViewProjects> projects, server::BlockingPool& pool) {
  return runtime_views::engine_view_routes<NativeBackgroundView>("/native-background", std::move(projects), pool,
                                                                 &RuntimeViewEngine::native_background_view);
}

}  // namespace korvelin::web::background_work
