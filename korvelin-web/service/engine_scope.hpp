#pragma once
// The service's view of one open conversation over its engine: what the
// status and the shutdown read of the conversation, and the pause of its
// agents. It owns the engine; the context's engine lock serialises every
// call, as an engine takes one operation at a time.
#include <memory>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-web/service/scope_engine.hpp"

namespace korvelin::web::service {

class EngineScope final : public ScopeEngine {
 public:
  explicit EngineScope(collab::engine::Engine engine) : engine_(std::move(engine)) {}

  // The engine itself, for callers that work on the conversation (the
  // tool-call endpoint, the pump); under the same lock as every call here.
  collab::engine::Engine& engine() { return engine_; }

  std::string project_id() const override;
  std::string conversation_id() const override;
  std::string conversation_name() const override;
  std::string project_name() const override;
  std::filesystem::path workspace() const override;
  bool closed() const override;
  // The visible conversation count comes with the project handles of full
  // project opening; until then a project shows the one conversation open.
  std::uint64_t conversation_count() const override { return 1; }

  std::expected<LabStateView, vocab::CollaborationErrorKind> read_lab_state() override;
  std::expected<QueuedCounts, vocab::CollaborationErrorKind> queued_counts_by_target() override;
  std::expected<TaskPage, vocab::ApplicationError> page_task_ids(const std::optional<std::string>& cursor,
                                                                std::size_t page_size) override;
  std::expected<std::vector<std::string>, vocab::CollaborationErrorKind> active_turn_states() override;
  std::expected<std::uint64_t, vocab::CollaborationErrorKind> open_question_count() override;
  std::expected<std::size_t, vocab::CollaborationErrorKind> recovery_item_count() override;

  std::expected<void, vocab::CollaborationErrorKind> record_service_pause() override;
  std::expected<void, vocab::CollaborationErrorKind> pause_for_service() override;
  std::expected<bool, vocab::CollaborationErrorKind> service_pause_status() override;
  void release() override;

 private:
  collab::engine::Engine engine_;
};

// A context of its own (engine lock and 64 store-work permits) for an
// opened engine.
ScopeContext scope_context(collab::engine::Engine engine);

}  // namespace korvelin::web::service
