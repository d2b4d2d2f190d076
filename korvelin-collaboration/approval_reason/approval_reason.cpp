#include "korvelin-collaboration/approval_reason/approval_reason.hpp"

namespace korvelin::collab::approval_reason {

std::expected<std::optional<std::string_view>, vocab::CollaborationErrorKind> admission_or_startup(
    const engine::Engine& engine, const admission_pool::AdmissionInstance& instance, bool start) {
  if (start && engine.startup_queue_active && engine.startup_launches_left == 0) {
    return std::optional<std::string_view>("startup_queue");
  }
  auto limit = engine.admission_pool->blocking_limit(engine.project_id(), instance, start, true);
  if (!limit) return std::unexpected(limit.error());
  if (!*limit) return std::optional<std::string_view>{};
  return std::optional<std::string_view>(admission_pool::admission_limit_code(**limit));
}

}  // namespace korvelin::collab::approval_reason
