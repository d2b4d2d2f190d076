#include "korvelin-collaboration/engine/question_liveness.hpp"

#include <algorithm>
#include <memory>

#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::engine {

namespace {

// The live-table part: the session is still the one the question was asked
// in, running that turn, with no stop sent for it.
bool session_still_asks(const LiveSession& session, const lab_state::ControlBinding& binding) {
  if (session.outcome_unconfirmed || session.ending || session.process_closed || session.close_started_at) {
    return false;
  }
  if (session.attempt_id != binding.attempt_id) return false;
  if (!session.active_turn || !binding.turn_id || *session.active_turn != *binding.turn_id) return false;
  return !session.interrupted.contains(*session.active_turn);
}

// The run part: the assigned run still goes on under the question's
// revision and run.
std::expected<bool, Kind> run_still_asks(Engine& engine, const SessionAssignment& assignment,
                                         const lab_state::Question& question) {
  if (!vocab::text::check_text(assignment.task_id)) return std::unexpected(Kind(Kind::CorruptStore));
  auto loaded = application::sqlite::load_task(engine.task_app->store, assignment.task_id);
  if (!loaded) return std::unexpected(vocab::error_kind_from_task_error(loaded.error()));
  const domain::task::Task& task = loaded->task;
  if (task.control != domain::task::ControlState::Active) return false;
  if (question.revision != assignment.revision || question.run_id != assignment.run_id) return false;
  const auto run = std::ranges::find(task.runs, assignment.run_id, &domain::task::Run::id);
  return run != task.runs.end() && run->live() && !run->review_closed;
}

}  // namespace

bool scoped_control_applies(const lab_state::TextMap<std::vector<lab_state::ControlBinding>>& scoped_controls,
                            const lab_state::ControlBinding& binding) {
  return std::ranges::any_of(scoped_controls,
                             [&](const auto& entry) { return std::ranges::find(entry.second, binding) != entry.second.end(); });
}

std::expected<bool, Kind> live_session_for_question(Engine& engine, const lab_state::Question& question) {
  if (!question.native) return std::unexpected(Kind(Kind::InvalidInput));
  const lab_state::ControlBinding& binding = question.native->binding;
  const auto live = engine.live_sessions.find(binding.session_id);
  if (live == engine.live_sessions.end() || !session_still_asks(live->second, binding)) return false;
  if (engine.closed || !engine.collab) return std::unexpected(Kind(Kind::NotFound));
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, store::load_lab_state(*engine.collab));
  if (scoped_control_applies(state->scoped_controls, binding)) return false;
  if (!live->second.assignment) return true;
  return run_still_asks(engine, *live->second.assignment, question);
}

bool is_line_normalized(std::string_view text, const store::LineNormalizer& normalize) {
  return normalize(text) == text;
}

}  // namespace korvelin::collab::engine
