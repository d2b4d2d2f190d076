#include "korvelin-web/process_resources.hpp"

namespace korvelin::web::process_resources {
namespace {

boost::asio::awaitable<std::expected<ProcessObservation, ApiErrorBody>> observe(server::BlockingPool& pool,
                                                                               const RuntimeViewContext& context,
                                                                               const ViewScope& scope) {
  return runtime_views::read_engine<ProcessObservation>(
      pool, context, [scope](RuntimeViewEngine& engine) { return engine.process_observation(scope); });
}

}  // namespace

boost::asio::awaitable<std::expected<ProcessResourcesView, ApiErrorBody>> load_view(
    RuntimeViewProjects& projects, server::BlockingPool& pool, std::string project_id, ViewScope scope) {
  auto context = projects.require_open_project(project_id);
  if (!context) co_return std::unexpected(context.error());

  auto first = co_await observe(pool, *context, scope);
  if (!first) co_return std::unexpected(first.error());

  std::optional<ProcessResourceReading> reading;
  if (first->processes) {
    // A named closure: GCC 12 destroys a closure temporary inside co_await twice.
    auto sample = [processes = first->processes] { return processes->sample(); };
    auto sampled = co_await server::run_blocking(pool, std::move(sample));
    if (!sampled) co_return std::unexpected(api_error::kStorageError);
    reading = std::move(*sampled);
  }

  auto second = co_await observe(pool, *context, scope);
  if (!second) co_return std::unexpected(second.error());

  ProcessResourcesView view;
  view.project_id = first->project_id;
  view.conversation_id = first->conversation_id;
  view.scope = first->scope;
  view.state = first->state;
  view.instance_id = first->instance_id;
  view.session_id = first->session_id;
  view.attempt_id = first->attempt_id;
  // The reading belongs to the first observation; it is current only when
  // nothing about the observation changed while the processes were sampled.
  view.observation_current = *first == *second;
  view.reading = std::move(reading);
  co_return view;
}

server::Router routes(std::shared_ptr<RuntimeViewProjects> projects, server::BlockingPool& pool) {
  return runtime_views::view_routes(
      "/process-resources",
      [projects, &pool](std::string project_id, ViewScope scope) -> boost::asio::awaitable<server::Response> {
        co_return runtime_views::answer(co_await load_view(*projects, pool, std::move(project_id), std::move(scope)));
      });
}

}  // namespace korvelin::web::process_resources
