#pragma once
// Why the coordinator's agent is not running or not taking input: the
// conditions under which no coordinator process may start, checked in a
// fixed order (the first that holds is the blocker), and the wait reason the
// workbench shows beside the coordinator. Both only read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::engine::lifecycle {

namespace blocker_texts {
inline constexpr std::string_view stopping = "Lab 正在退出，不再启动 Agent 进程。";
inline constexpr std::string_view handoff_pending = "主控交接尚未完成；完成后才能启动主控进程。";
inline constexpr std::string_view not_authorized =
    "尚未授权沿用原生配置与调用模型；授权后发送消息或重新打开项目时启动。";
inline constexpr std::string_view instance_missing = "主控实例记录不存在，请重新选择主控。";
inline constexpr std::string_view instance_unavailable = "主控实例当前不可启动，请核对实例配置。";
inline constexpr std::string_view mode_unsupported = "此运行时尚不支持所选控制模式；不会降级为其他模式启动。";
inline constexpr std::string_view startup_failure_advice = "请按恢复提示重试原会话，或确认新建会话并附交接材料。";
inline constexpr std::string_view no_exact_resume =
    "此 Agent 不能精确恢复已登记的会话，Lab 不会自动新建会话代替恢复。确认原进程已停止并核对副作用后，"
    "可在恢复入口为同一主控新建会话并附交接材料。";
inline constexpr std::string_view unchecked_outcome =
    "上次主控进程或输入处理结果尚未核对；请先按恢复提示处理，旧输入不会重发。";
inline constexpr std::string_view identity_unconfirmed =
    "原会话已收到输入，但原生身份尚未确认；不会另建会话代替，请按恢复提示核对。";
inline constexpr std::string_view source_changed =
    "配置来源已改变，原会话不能在新来源下恢复；请改回原来源，或重新选择主控以新建会话。";
inline constexpr std::string_view paused = "项目已暂停，排队输入不会自动处理。";
inline constexpr std::string_view live_failure_advice = "请先停止当前进程，再按恢复提示处理。";
inline constexpr std::string_view process_unchecked = "主控进程状态待核对；请使用停止并按恢复提示处理。";
inline constexpr std::string_view not_running = "主控进程未运行；重新打开项目或发送消息时启动。";
}  // namespace blocker_texts

// The first condition under which the coordinator's process must not start
// now, as its user text; none when a start may go ahead (also without a
// coordinator). Kinds: the resume retries', the task store's (mapped), the
// exact-resume blocker's, the recovery items' and the run configuration's.
std::expected<std::optional<std::string>, Kind> coordinator_launch_blocker(Engine& engine,
                                                                           const lab_state::LabState& state);

enum class CoordinatorWaitState : std::uint8_t {
  Starting,
  Ready,
  Running,
  Restarting,
  Stopping,
  NeedsAttention,
  NotStarted
};
// "starting", "ready", "running", "restarting", "stopping",
// "needs_attention", "not_started".
const json::Words& describe(json::of<CoordinatorWaitState>);

struct CoordinatorWaitReason {
  CoordinatorWaitState state = CoordinatorWaitState::NotStarted;
  std::optional<std::string> reason;
  std::optional<std::string> session_id;
  bool native_confirmed = false;
  bool operator==(const CoordinatorWaitReason&) const = default;
};
// {"state","reason","session_id","native_confirmed"} in this order, absent
// texts as null.
const json::Record& describe(json::of<CoordinatorWaitReason>);

// What the coordinator is doing or why it waits; none when the conversation
// has no coordinator. NotFound for a closed engine; the state read's and the
// launch blocker's kinds.
std::expected<std::optional<CoordinatorWaitReason>, Kind> coordinator_wait_reason(Engine& engine);

}  // namespace korvelin::collab::engine::lifecycle
