#include "korvelin-collaboration/governance/answer_delivery.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-collaboration/commands/governance_commands.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-domain/identity.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::governance {

store::StoreResult<std::uint64_t> post_message_once(store::CollaborationStore& store, lab_state::ChatMessage message,
                                                    store::MessageServices& references,
                                                    const support::Clock& clock) {
  auto stored = store::read_message(store, message.id);
  if (stored) {
    message.delivery = stored->delivery;
    message.turn_id = stored->turn_id;
    message.recipient = stored->recipient;
    message.sequence = stored->sequence;
    if (message != *stored) return std::unexpected(store::ErrorKind::IdempotencyConflict);
    return stored->sequence;
  }
  if (stored.error() != store::ErrorKind::NotFound) return std::unexpected(stored.error());
  KV_TRY(const lab_state::ChatMessage appended, store::append_message_tx(store, std::move(message), references, clock));
  return appended.sequence;
}

}  // namespace korvelin::collab::governance

namespace korvelin::collab::governance {

namespace {

constexpr std::string_view kCoordinatorPrefix = "coordinator:";
constexpr std::size_t kMaxMessageIdBytes = 512;

std::string conflict_notice(std::string_view question_id) {
  return "问题 " + std::string(question_id) + " 的答复投递记录存在冲突；已暂停，原答案保留于问题记录，请核对后恢复。";
}

store::StoredMessageReferences& stored_references() {
  static store::StoredMessageReferences references;
  return references;
}

std::expected<std::uint64_t, Kind> post(engine::Engine& engine, lab_state::ChatMessage message) {
  return post_message_once(*engine.collab, std::move(message), stored_references(), *engine.clock);
}

// The coordinator to tell about the user's answer to a task's question:
// the run's coordinator when the question names a run, else the task's.
std::expected<std::optional<std::string>, Kind> coordinator_to_tell(engine::Engine& engine,
                                                                    const lab_state::Question& question) {
  if (!domain::identity::parse_str(*question.task_id)) return std::unexpected(Kind::CorruptStore);
  if (!engine.task_app) return std::unexpected(Kind::NotFound);
  auto loaded = application::sqlite::load_task(engine.task_app->store, *question.task_id);
  if (!loaded) return std::unexpected(vocab::error_kind_from_task_error(loaded.error()));
  const domain::task::Task& task = loaded->task;
  if (!question.run_id) return task.coordinator_id;
  const auto run = std::ranges::find(task.runs, *question.run_id, &domain::task::Run::id);
  if (run == task.runs.end()) return std::unexpected(Kind::CorruptStore);
  return run->coordinator_id;
}

std::string coordinator_copy_id(std::string_view message_id, std::uint64_t answer_sequence) {
  std::string id = std::string(message_id) + "-coordinator";
  if (id.size() > kMaxMessageIdBytes || !vocab::text::check_text(id)) {
    id = "answer-coordinator-" + std::to_string(answer_sequence);
  }
  return id;
}

}  // namespace

std::expected<std::optional<std::string>, Kind> parse_answerer(std::string_view answered_by) {
  if (answered_by == "user") return std::nullopt;
  if (answered_by.starts_with(kCoordinatorPrefix)) return std::string(answered_by.substr(kCoordinatorPrefix.size()));
  return std::unexpected(Kind::CorruptStore);
}

std::expected<void, Kind> deliver_answer(engine::Engine& engine, const lab_state::Question& question,
                                         std::string_view message_id, std::string_view text,
                                         const std::optional<std::string>& answerer, bool effective) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY_VOID(engine.services->carry_message_source(engine, question.id, message_id));
  lab_state::ChatMessage answer;
  answer.id = std::string(message_id);
  answer.author = answerer ? lab_state::MessageRole::coordinator : lab_state::MessageRole::user;
  answer.instance_id = answerer;
  answer.task_id = question.task_id;
  answer.run_id = question.run_id;
  answer.target_run = question.run_id;
  if (effective) {
    answer.text = std::string(kEffectiveAnswerPrefix) + std::string(text);
    answer.kind = lab_state::ChatMessageKind::text;
    answer.delivery = lab_state::MessageDelivery::queued;
    answer.recipient = question.instance_id;
  } else {
    answer.text = std::string(kLateAnswerPrefix) + std::string(text);
    answer.kind = lab_state::ChatMessageKind::status;
    answer.delivery = lab_state::MessageDelivery::processed;
  }
  KV_TRY(const std::uint64_t sequence, post(engine, std::move(answer)));
  if (answerer || !effective || !question.task_id) return {};

  KV_TRY(const std::optional<std::string> coordinator, coordinator_to_tell(engine, question));
  if (!coordinator) return {};
  const std::string copy_id = coordinator_copy_id(message_id, sequence);
  KV_TRY_VOID(engine.services->carry_message_source(engine, question.id, copy_id));
  lab_state::ChatMessage copy;
  copy.id = copy_id;
  copy.text = "用户已代答问题 " + question.id + "，这是生效答案；执行者答复单独投递。\n问题：" + question.question +
              "\n答复：" + std::string(text);
  copy.author = lab_state::MessageRole::user;
  copy.kind = lab_state::ChatMessageKind::text;
  copy.delivery = lab_state::MessageDelivery::queued;
  copy.recipient = *coordinator;
  copy.task_id = question.task_id;
  copy.run_id = question.run_id;
  KV_TRY_VOID(post(engine, std::move(copy)));
  return {};
}

std::expected<void, Kind> deliver_answer_guarded(engine::Engine& engine, const lab_state::Question& question,
                                                 std::string_view message_id, std::string_view text,
                                                 const std::optional<std::string>& answerer, bool effective) {
  auto delivered = deliver_answer(engine, question, message_id, text, answerer, effective);
  if (delivered || delivered.error() != Kind::IdempotencyConflict) return delivered;
  KV_TRY(const lab_state::ChatMessage held, store::read_message(*engine.collab, message_id));
  KV_TRY_VOID(commands::answer_delivery_conflict(*engine.collab, held.sequence, question.id));
  lab_state::ChatMessage notice;
  notice.id = "answer-conflict-" + std::to_string(held.sequence);
  notice.text = conflict_notice(question.id);
  notice.author = lab_state::MessageRole::lab;
  notice.kind = lab_state::ChatMessageKind::status;
  notice.delivery = lab_state::MessageDelivery::failed;
  notice.task_id = question.task_id;
  notice.run_id = question.run_id;
  KV_TRY_VOID(store::append_message_tx(*engine.collab, std::move(notice), stored_references(), *engine.clock));
  return {};
}

std::expected<void, Kind> reconcile_answer_deliveries(engine::Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, store::load_lab_state(*engine.collab));
  if (state->pending_handoff) return {};
  for (const auto& [id, question] : state->questions) {
    if (question.native || (!question.answer && question.answers.empty())) continue;
    const bool any_effective =
        std::ranges::any_of(question.answers, [](const lab_state::QuestionAnswer& entry) { return entry.effective; });
    if (!any_effective && question.answer && question.answered_by) {
      KV_TRY(const std::optional<std::string> answerer, parse_answerer(*question.answered_by));
      KV_TRY(const std::optional<std::string> command,
             store::find_answer_command(*engine.collab, question.id, *question.answer, answerer));
      if (command) KV_TRY_VOID(deliver_answer_guarded(engine, question, *command, *question.answer, answerer, true));
    }
    for (const lab_state::QuestionAnswer& entry : question.answers) {
      KV_TRY(const std::optional<std::string> answerer, parse_answerer(entry.answered_by));
      KV_TRY_VOID(deliver_answer_guarded(engine, question, entry.command_id, entry.text, answerer, entry.effective));
    }
  }
  return {};
}

}  // namespace korvelin::collab::governance
