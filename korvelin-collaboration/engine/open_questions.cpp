#include "korvelin-collaboration/engine/open_questions.hpp"

#include <map>
#include <memory>

#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/question_liveness.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::collab::engine {

namespace {

using TaskCancelled = std::map<std::string, bool, std::less<>>;

// Whether the question's task is cancelled; each task is loaded once per
// listing.
std::expected<bool, Kind> task_cancelled(Engine& engine, const std::string& task_id, TaskCancelled& known) {
  if (const auto found = known.find(task_id); found != known.end()) return found->second;
  if (!vocab::identity::check(task_id)) return std::unexpected(Kind(Kind::CorruptStore));
  auto loaded = application::sqlite::load_task(engine.task_app->store, task_id);
  if (!loaded) return std::unexpected(vocab::error_kind_from_task_error(loaded.error()));
  const bool cancelled = loaded->task.control == domain::task::ControlState::Cancelled;
  known.emplace(task_id, cancelled);
  return cancelled;
}

bool runs_instance(const LiveSession& session, const lab_state::AgentInstance& instance) {
  const lab_state::AgentInstance& running = session.run_configuration.instance;
  return !session.process_closed && running.instance_id == instance.instance_id &&
         running.runtime == instance.runtime && running.model == instance.model;
}

}  // namespace

std::expected<std::vector<lab_state::Question>, Kind> open_questions(Engine& engine) {
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, read_state(engine));
  std::vector<lab_state::Question> open;
  TaskCancelled cancelled;
  for (const auto& [id, question] : state->questions) {
    if (question.answer || question.closed_reason) continue;
    if (question.native) {
      KV_TRY(const bool live, live_session_for_question(engine, question));
      if (!live) continue;
    }
    if (question.task_id) {
      KV_TRY(const bool gone, task_cancelled(engine, *question.task_id, cancelled));
      if (gone) continue;
    }
    open.push_back(question);
  }
  return open;
}

std::optional<json::Value> live_session_for_model(Engine& engine, const lab_state::AgentInstance& instance) {
  std::optional<json::Value> agreed;
  for (const auto& [id, session] : engine.live_sessions) {
    if (!runs_instance(session, instance) || !session.channel) continue;
    std::optional<json::Value> report = session.channel->model_menu();
    if (!report) continue;
    if (!agreed) {
      agreed = std::move(report);
    } else if (!json::strict_equal(*agreed, *report)) {
      return std::nullopt;
    }
  }
  return agreed;
}

std::expected<std::optional<std::string>, Kind> instance_instructions(Engine& engine, std::string_view instance_id) {
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, read_state(engine));
  if (!state->instances.contains(std::string(instance_id))) return std::unexpected(Kind(Kind::NotFound));
  const auto instructions = state->instance_instructions.find(std::string(instance_id));
  if (instructions == state->instance_instructions.end()) return std::optional<std::string>{};
  return std::optional<std::string>{instructions->second};
}

}  // namespace korvelin::collab::engine
