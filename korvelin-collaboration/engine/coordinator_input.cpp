#include "korvelin-collaboration/engine/coordinator_input.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-collaboration/scheduled_checks/scheduled_check.hpp"
#include "korvelin-collaboration/store/control_records.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::collab::engine {

namespace {

using lab_state::ChatMessage;
using Messages = std::vector<ChatMessage>;

constexpr std::uint32_t kPage = 256;
constexpr std::size_t kBatchLimit = 16;

bool plain_user_text(const ChatMessage& message) {
  return message.author == lab_state::MessageRole::user && message.kind == lab_state::ChatMessageKind::text &&
         !message.task_id && !message.run_id && !message.source_outbox;
}

// The text a scheduled check's input message must carry: its header, then
// the check's own text.
std::string check_input_text(const scheduled_checks::ScheduledCheck& check) {
  const scheduled_checks::ScheduledCheckRequest& request = check.request;
  std::string text = "原任务当前运行的一次检查（预约 " + request.check_id + "；任务 " + request.task_id + "，修订 r" +
                     std::to_string(request.revision) + "，原运行 " + request.run_id +
                     "）\n只进行本次检查，沿用本运行已有要求、工具与预算；在原任务中报告结果。\n";
  text += request.text;
  return text;
}

bool is_check_input(const ChatMessage& message, const scheduled_checks::ScheduledCheck& check) {
  const scheduled_checks::ScheduledCheckRequest& request = check.request;
  return message.id == "user-worker-" + check.input_command && message.author == lab_state::MessageRole::user &&
         message.kind == lab_state::ChatMessageKind::text && message.task_id == request.task_id &&
         message.run_id == request.run_id && message.target_run == request.run_id &&
         message.recipient == check.view.instance_id && message.text == check_input_text(check);
}

// Whether a queued message that is a scheduled check's input may go now;
// none when it is an ordinary message.
std::expected<std::optional<bool>, Kind> check_input_due(Engine& engine, const ChatMessage& message) {
  store::CollaborationStore& collab = *engine.collab;
  auto check_id = store::read_control_string(collab, store::control_kind::scheduled_check_input, message.id);
  if (!check_id) return std::unexpected(check_id.error());
  if (!*check_id) return std::nullopt;
  auto check = store::read_scheduled_check(collab, store::control_kind::scheduled_check, **check_id);
  if (!check) return std::unexpected(check.error());
  if (!*check || !is_check_input(message, **check)) return std::unexpected(Kind::CorruptStore);
  using scheduled_checks::ScheduledCheckState;
  const ScheduledCheckState state = (*check)->view.state;
  if (state == ScheduledCheckState::delivery_failed || state == ScheduledCheckState::cancelled) return false;
  auto awaiting = engine.services->scheduled_check_awaits_approval(engine, **check);
  if (!awaiting) return std::unexpected(awaiting.error());
  if (*awaiting) return false;
  const auto now = engine.clock->now_ms();
  if (!now || *now < (*check)->request.due_at_ms) return false;
  auto blocker = engine.services->scheduled_check_blocker(engine, **check);
  if (!blocker) return std::unexpected(blocker.error());
  return !blocker->has_value();
}

// The task rule: active tasks deliver, paused ones hold back, a cancelled
// task's message goes only as the input of the current turn.
class TaskGate {
 public:
  explicit TaskGate(Engine& engine) : engine_(engine) {}

  std::expected<bool, Kind> delivers(const ChatMessage& message, std::string_view recipient,
                                     const std::optional<std::string>& target_run) {
    if (!message.task_id) return true;
    auto control = control_of(*message.task_id);
    if (!control) return std::unexpected(control.error());
    switch (*control) {
      case domain::task::ControlState::Active: return true;
      case domain::task::ControlState::Paused: return false;
      case domain::task::ControlState::Cancelled: break;
    }
    if (target_run) return false;
    return engine_.services->is_current_turn_input(engine_, message, recipient);
  }

 private:
  std::expected<domain::task::ControlState, Kind> control_of(const std::string& task_id) {
    if (const auto cached = controls_.find(task_id); cached != controls_.end()) return cached->second;
    if (!vocab::identity::is_valid_id(task_id)) return std::unexpected(Kind::CorruptStore);
    if (engine_.closed || !engine_.task_app) return std::unexpected(Kind::NotFound);
    auto loaded = application::sqlite::load_task(engine_.task_app->store, task_id);
    if (!loaded) return std::unexpected(vocab::error_kind_from_task_error(loaded.error()));
    controls_.emplace(task_id, loaded->task.control);
    return loaded->task.control;
  }

  Engine& engine_;
  std::map<std::string, domain::task::ControlState> controls_;
};

}  // namespace

std::expected<bool, Kind> coordinator_can_take_input(Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto read = store::load_lab_state(*engine.collab);
  if (!read) return std::unexpected(read.error());
  const lab_state::LabState& state = **read;
  if (engine.stopping || state.control != lab_state::ControlState::Active) return false;
  const lab_state::ModelAuthorization& authorization = state.authorization;
  if (!authorization.native_config || !authorization.model_calls) return false;
  if (authorization.max_turns != 0 && authorization.used_turns >= authorization.max_turns) return false;
  const lab_state::ReportedBudgetLimits& budget = authorization.reported_budget;
  if (!budget.tokens && !budget.cost_usd) return true;
  auto exhausted = engine.services->reported_budget_exhausted(engine);
  if (!exhausted) return std::unexpected(exhausted.error());
  return !*exhausted;
}

std::expected<Messages, Kind> scheduled_check_input(Engine& engine, std::string_view recipient,
                                                    const std::optional<std::string>& target_run) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  Messages result;
  TaskGate tasks(engine);
  std::optional<std::int64_t> cursor;
  while (true) {
    auto page = store::queued_for_run(*engine.collab, recipient, target_run, cursor, kPage);
    if (!page) return std::unexpected(page.error());
    for (ChatMessage& message : *page) {
      auto due = check_input_due(engine, message);
      if (!due) return std::unexpected(due.error());
      if (*due && !**due) continue;
      auto delivers = tasks.delivers(message, recipient, target_run);
      if (!delivers) return std::unexpected(delivers.error());
      if (!*delivers) continue;
      result.push_back(std::move(message));
      if (result.size() == kPage) return result;
    }
    if (page->size() < kPage) return result;
    cursor = static_cast<std::int64_t>(page->back().sequence);
  }
}

std::expected<CoordinatorInputBatch, Kind> next_coordinator_input(Engine& engine, std::string_view instance_id,
                                                                  std::optional<bool> restricted) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto user_texts = store::queued_user_texts(*engine.collab, instance_id);
  if (!user_texts) return std::unexpected(user_texts.error());
  auto deliverable = scheduled_check_input(engine, instance_id, std::nullopt);
  if (!deliverable) return std::unexpected(deliverable.error());

  CoordinatorInputBatch batch;
  batch.restricted = restricted.value_or(false);
  if (batch.restricted) {
    for (ChatMessage& message : *deliverable) {
      if (!plain_user_text(message)) batch.messages.push_back(std::move(message));
    }
  } else {
    std::set<std::string> taken;
    for (const ChatMessage& message : *user_texts) taken.insert(message.id);
    batch.messages = std::move(*user_texts);
    for (ChatMessage& message : *deliverable) {
      if (!taken.contains(message.id)) batch.messages.push_back(std::move(message));
    }
  }
  EngineServices& services = *engine.services;
  auto prepared = services.prepare_coordinator_input(engine, instance_id, std::move(batch.messages));
  if (!prepared) return std::unexpected(prepared.error());
  auto annotated = services.annotate_progress(engine, std::move(*prepared));
  if (!annotated) return std::unexpected(annotated.error());
  if (annotated->size() > kBatchLimit) annotated->resize(kBatchLimit);
  if (!batch.restricted) {
    std::ranges::stable_sort(*annotated, {}, &ChatMessage::sequence);
  }
  auto finished = services.finish_coordinator_input(engine, instance_id, std::move(*annotated));
  if (!finished) return std::unexpected(finished.error());
  batch.messages = std::move(*finished);
  return batch;
}

}  // namespace korvelin::collab::engine
