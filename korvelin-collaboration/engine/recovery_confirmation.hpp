#pragma once
// Why the coordinator's registered session cannot be resumed on its own, and
// the user's confirmation that lifts it. When the session's previous process
// may still have effects in flight (its last attempt never closed, one of its
// turns is open, or an approved outside tool call of it has no definite
// result) the Lab neither resumes it by itself nor replaces it with another
// session: it reports the blocker, and after the user's `recover` the next
// pump pass resumes the registered session exactly.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"

namespace korvelin::collab::engine {

namespace recovery_texts {
inline constexpr std::string_view cannot_resume_exactly =
    "此 Agent 不能精确恢复已登记的会话，Lab 不会自动新建会话代替恢复。确认原进程已停止并核对副作用后，"
    "可在恢复入口为同一主控新建会话并附交接材料。";
inline constexpr std::string_view identity_unconfirmed = "原生会话身份尚未确认，不能自动选取最近会话或另建会话代替恢复。";
inline constexpr std::string_view open_tool_call =
    "已领取的工具服务调用缺少确定结果。确认原进程停止并核对工具调用副作用后，可恢复登记的原会话；旧工具调用不会重放。";
inline constexpr std::string_view unchecked =
    "上次主控进程或输入处理结果尚未核对。确认原进程已停止并核对副作用后，可恢复登记的原会话；旧输入不会重发。";
inline constexpr std::string_view recovered = "已恢复原会话，可直接继续对话。";
inline constexpr std::string_view close_evidence =
    "User explicitly confirmed prior owned process stopped and uncertain effects checked; old inputs are retained, "
    "not replayed.";
inline constexpr std::string_view retry_reason = "用户明确确认恢复";
}  // namespace recovery_texts

struct ExactResumeBlocker {
  std::string session_id;
  std::string message;
  bool confirmable = false;  // the user may lift it with `recover`
  bool operator==(const ExactResumeBlocker&) const = default;
};

// The blocker of the coordinator's registered session; none without a
// registered session, while it is live, or when its last attempt is closed
// with no open turn and no open outside tool call. NotFound for a closed
// engine or a session without a record; the stores' kinds.
std::expected<std::optional<ExactResumeBlocker>, Kind> exact_resume_blocker(Engine& engine);

// The user's confirmation that the previous process of `session_id` has
// stopped and its uncertain effects were checked: the recovery is recorded
// (request ["recover", session, true, true]), then the old attempt is closed
// ("<command>-close"), what the old process held is released, its open
// turns are abandoned without replaying their input and a Lab message is
// posted ("<command>-handoff"). A repeat with the same id and request redoes
// the steps after the command under the same ids. InvalidInput unless both
// confirmations are given; NotFound (closed engine, no session record);
// InvalidTransition (no confirmable blocker of this session);
// AuthorizationRequired; BudgetExhausted; BudgetUsageUnknown;
// ReportedBudgetExhausted; the executor's VersionConflict and
// IdempotencyConflict; CorruptStore for a confirmation missing after the
// command; the stores' and seams' kinds.
std::expected<void, Kind> recover(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                                  std::string_view session_id, bool confirm_process_stopped,
                                  bool acknowledge_uncertain_effects);

}  // namespace korvelin::collab::engine
