#include "korvelin-collaboration/store/turn_errors.hpp"

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"

#include <array>
#include <set>
#include <vector>
#include <utility>

namespace korvelin::collab::store {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> labels{{
    {"auth_required", "需要登录或认证"},
    {"model_unavailable", "模型不可用"},
    {"quota_exceeded", "额度不足"},
    {"rate_limited", "请求过于频繁"},
    {"upstream_transient", "上游暂时不可用"},
}};
constexpr std::string_view other_label = "其他";

}  // namespace

bool category_is_transient(std::string_view category) {
  return category == "rate_limited" || category == "upstream_transient";
}

bool is_transient(const lab_state::TurnError& error) {
  const std::string_view code = error.code;
  if (code.size() > 10 && code.starts_with("acp_resume_")) {
    return code == "acp_resume_transient_failure" && category_is_transient(error.category);
  }
  if (code.starts_with("acp_load_") || code == "acp_auth_required") return false;
  return category_is_transient(error.category);
}

std::string_view category_label(std::string_view category) {
  for (const auto& [code, label] : labels) {
    if (code == category) return label;
  }
  return other_label;
}

std::string failure_message_text(const lab_state::TurnError& error, std::string_view executor,
                                 std::optional<std::string_view> extra) {
  std::string text = "执行者 ";
  text += executor;
  text += " 的本轮原生请求失败（错误码 ";
  text += error.code;
  text += "，分类 ";
  text += error.category;
  text += " / ";
  text += category_label(error.category);
  text += "）。\n";
  if (!error.message) {
    text += error.code == "acp_turn_without_output"
                ? "原生返回了结束信号，但这一轮没有答复、推理或工具活动。Lab 已记录为失败，请核对该助手的连接和模型状态。"
                : "原生未提供原因，只有错误码。";
  } else {
    text += "原生原因（";
    text += error.source == "stderr" ? "来自进程错误输出" : "来自原生终态";
    text += "，已脱敏";
    if (error.truncated) text += "、已截断";
    text += "）：\n";
    text += *error.message;
  }
  if (extra) {
    text += '\n';
    text += *extra;
  }
  text += "\n按用户规则与已有授权处理失败原因，再决定继续或改派。";
  return text;
}

store::StoreResult<bool> run_has_reported_error(store::CollaborationStore& store, std::string_view task_id,
                                                std::string_view run_id) {
  return store::mapped(store.connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM turns t JOIN turn_errors e ON e.turn=t.id JOIN messages m ON "
      "m.id='turn-error-'||t.id WHERE t.id=(SELECT id FROM turns WHERE task=?1 AND run=?2 ORDER BY ord DESC LIMIT 1))",
      task_id, run_id));
}

namespace {

inline constexpr int kMaxContinuedTurns = 3;

bool fits_continuation(const lab_state::LabState& state, const lab_state::ChatTurn& completed,
                       const lab_state::ChatTurn& predecessor) {
  return predecessor.role == lab_state::MessageRole::coordinator &&
         predecessor.state == lab_state::ChatTurnState::failed && !predecessor.summary_only &&
         predecessor.session_id == completed.session_id && predecessor.instance_id == completed.instance_id &&
         scope_not_listed(state, predecessor);
}

}  // namespace

store::StoreResult<void> mark_auto_continued(store::CollaborationStore& store, const lab_state::ChatTurn& turn) {
  if (turn.role != lab_state::MessageRole::coordinator || turn.state != lab_state::ChatTurnState::completed ||
      turn.summary_only || !turn.continuation_of) {
    return {};
  }
  KV_TRY(const std::string state_text, store::read_state_text(store));
  KV_TRY(const lab_state::LabState state, lab_state::LabState::from_json(state_text));
  if (!scope_not_listed(state, turn)) return {};

  // The whole chain is read before anything is written, so a damaged chain
  // leaves every turn as it was.
  std::set<std::string, std::less<>> visited{turn.id};
  std::vector<std::pair<std::string, lab_state::ChatTurn>> to_mark;
  std::optional<std::string> next = turn.continuation_of;
  for (int step = 0; step < kMaxContinuedTurns && next; ++step) {
    if (!visited.insert(*next).second) return std::unexpected(store::ErrorKind::CorruptStore);
    KV_TRY(const auto text, store::mapped(store.connection.query_optional<std::optional<std::string>>(
                                "SELECT record FROM turns WHERE id=?1", *next)));
    if (!text || !*text) return std::unexpected(store::ErrorKind::CorruptStore);
    KV_TRY(lab_state::ChatTurn predecessor, store::decode_stored<lab_state::ChatTurn>(**text));
    if (!fits_continuation(state, turn, predecessor)) break;
    std::optional<std::string> after = predecessor.continuation_of;
    if (!predecessor.auto_continued_by) to_mark.emplace_back(*next, std::move(predecessor));
    next = std::move(after);
  }
  for (auto& [id, predecessor] : to_mark) {
    predecessor.auto_continued_by = turn.id;
    const auto written = json::try_to_text(predecessor);
    if (!written) return std::unexpected(store::ErrorKind::InvalidInput);
    KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
    KV_TRY_VOID(store::mapped(
        store.connection.execute("UPDATE turns SET record=?1,rev=?2 WHERE id=?3", *written, rev, id)));
  }
  return {};
}

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

bool scope_not_listed(const lab_state::LabState& state, const lab_state::ChatTurn& turn) {
  for (const auto& [command_id, bindings] : state.scoped_controls) {
    for (const lab_state::ControlBinding& binding : bindings) {
      if (binding.session_id == turn.session_id && binding.attempt_id == turn.attempt_id &&
          (!binding.turn_id || *binding.turn_id == turn.id)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace korvelin::collab::store
