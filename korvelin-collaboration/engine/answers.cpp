#include "korvelin-collaboration/engine/answers.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/governance/answer_delivery.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-domain/identity.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::engine {

namespace {

using State = std::shared_ptr<const lab_state::LabState>;

std::expected<State, Kind> current_state(Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  return store::load_lab_state(*engine.collab);
}

std::expected<const lab_state::Question*, Kind> question_in(const lab_state::LabState& state,
                                                            std::string_view question_id) {
  const auto found = state.questions.find(std::string(question_id));
  if (found == state.questions.end()) return std::unexpected(Kind::NotFound);
  return &found->second;
}

// Whether the question's task no longer takes answers (it was cancelled).
std::expected<bool, Kind> task_cancelled(Engine& engine, const lab_state::Question& question) {
  if (!question.task_id) return false;
  if (!domain::identity::parse_str(*question.task_id)) return std::unexpected(Kind::CorruptStore);
  if (!engine.task_app) return std::unexpected(Kind::NotFound);
  auto loaded = application::sqlite::load_task(engine.task_app->store, *question.task_id);
  if (!loaded) return std::unexpected(vocab::error_kind_from_task_error(loaded.error()));
  return loaded->task.control == domain::task::ControlState::Cancelled;
}

}  // namespace

bool answer_matches_recorded(const lab_state::Question& question, std::string_view text,
                             const std::optional<std::string>& principal) {
  return question.answer == text && question.answered_by == commands::detail::answered_by(principal);
}

Status answer_question(Engine& engine, std::string_view command_id, std::string_view question_id,
                       std::string_view text, const std::optional<std::string>& principal) {
  KV_TRY(State state, current_state(engine));
  if (const auto found = state->questions.find(std::string(question_id));
      found != state->questions.end() && found->second.native) {
    const std::optional<std::string_view> answering =
        principal ? std::optional<std::string_view>(*principal) : std::nullopt;
    return engine.services->answer_native_question(engine, command_id, question_id, text, answering);
  }
  if (text.size() > kMaxAnswerBytes || domain::identity::is_blank(text)) return std::unexpected(Kind::InvalidInput);

  const auto request = [&] {
    return store::CommandRequest::write_answer(std::nullopt, "answer", question_id, text, principal);
  };
  KV_TRY(const store::ReplayOutcome replay, store::replay_check(*engine.collab, command_id, request));
  if (replay == store::ReplayOutcome::NotApplied) {
    KV_TRY(state, current_state(engine));
    if (state->pending_handoff) return std::unexpected(Kind::CoordinatorLocked);
  }

  KV_TRY(state, current_state(engine));
  KV_TRY(const lab_state::Question* question, question_in(*state, question_id));
  if (!question->native && principal && !question->run_id) return std::unexpected(Kind::Forbidden);
  if (!question->options.empty() && !question->allow_custom &&
      std::ranges::none_of(question->options, [&](const auto& option) { return option.label == text; })) {
    return std::unexpected(Kind::InvalidInput);
  }
  KV_TRY(const bool cancelled, task_cancelled(engine, *question));
  KV_TRY(const std::uint64_t now_ms, commands::detail::clock_ms(*engine.clock));

  const commands::QuestionAnswerInput input{std::string(question_id), std::string(text), principal, !cancelled,
                                            now_ms};
  KV_TRY_VOID(commands::answer_question(*engine.collab, command_id, input));

  KV_TRY(state, current_state(engine));
  KV_TRY(question, question_in(*state, question_id));
  const auto entry = std::ranges::find(question->answers, command_id, &lab_state::QuestionAnswer::command_id);
  const bool effective =
      entry != question->answers.end() ? entry->effective : answer_matches_recorded(*question, text, principal);
  return governance::deliver_answer(engine, *question, command_id, text, principal, effective);
}

}  // namespace korvelin::collab::engine
