#include "korvelin-web/native_quota.hpp"

namespace korvelin::web::native_quota {

boost::asio::awaitable<std::expected<NativeQuotaView, ApiErrorBody>> load_view(RuntimeViewProjects& projects,
                                                                               server::BlockingPool& pool,
                                                                               std::string project_id, ViewScope scope) {
  return runtime_views::load_engine_view<NativeQuotaView>(projects, pool, std::move(project_id), std::move(scope),
                                                          &RuntimeViewEngine::native_quota_view);
}

server::Router routes(std::shared_ptr<RuntimeViewProjects> projects, server::BlockingPool& pool) {
  return runtime_views::engine_view_routes<NativeQuotaView>("/native-quota", std::move(projects), pool,
                                                            &RuntimeViewEngine::native_quota_view);
}

}  // namespace korvelin::web::native_quota
