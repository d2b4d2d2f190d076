#include "korvelin-web/service/process_resources.hpp"

namespace korvelin::web::service::process_resources {
namespace {

std::expected<ProcessObservation, ServiceError> observe(const RuntimeViewContext& context, const ViewScope& scope) {
  return runtime_views::read_engine<ProcessObservation>(
      context, [&scope](RuntimeViewEngine& engine) { return engine.process_observation(scope); });
}

}  // namespace

std::expected<ProcessResourcesView, ServiceError> load_view(const RuntimeViewContext& context, const ViewScope& scope) {
  auto first = observe(context, scope);
  if (!first) return std::unexpected(first.error());
  std::optional<ProcessResourceReading> reading;
  if (first->processes) reading = first->processes->sample();
  auto second = observe(context, scope);
  if (!second) return std::unexpected(second.error());

  ProcessResourcesView view;
  view.owner = first->owner;
  // The reading belongs to the first observation; it is current only when
  // nothing about the observation changed while the processes were sampled.
  view.observation_current = *first == *second;
  view.reading = std::move(reading);
  return view;
}

}  // namespace korvelin::web::service::process_resources
