#pragma once
// Restarts of the coordinator's agent process after its settings or native
// configuration changed: the markers of sessions still running the old
// settings are pruned as their processes go, and a restart the user chose is
// carried from "scheduled" through the close of the old process and the
// start of the same Lab session (a new process when it never held a
// conversation, otherwise an exact resume) to a confirmed resume. Every step
// is its own command under a fresh id and acts only on the request it names,
// so a step repeated after a failure is harmless; the live sessions are read
// anew at every step, never stored.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/restart_records.hpp"

namespace korvelin::collab::engine::lifecycle {

namespace restart_texts {
inline constexpr std::string_view process_gone = "原进程已结束；下次启动将使用新配置，无需重启。";
inline constexpr std::string_view outcome_unconfirmed =
    "原进程状态待核对；未启动第二个进程。请使用停止并按恢复提示核对。";
inline constexpr std::string_view close_failed_prefix = "未能确认原进程已完全关闭（";
inline constexpr std::string_view close_failed_suffix = "）；未启动第二个进程。请使用停止并核对原进程。";
inline constexpr std::string_view turn_unknown = "关闭时仍有轮次结果未知；未启动新进程，请按恢复提示核对。";
inline constexpr std::string_view blocked_after_close = "原进程已安全关闭，下次启动将使用新配置。";
inline constexpr std::string_view fresh_failed_prefix = "原进程已安全关闭，但以新进程启动未成功：";
inline constexpr std::string_view fresh_failed_suffix =
    "同一 Lab 会话已保留，下次启动会再以新进程开始；不会另建会话或更换主控。";
inline constexpr std::string_view resume_failed_prefix = "原进程已安全关闭，但恢复同一 Lab 会话未成功：";
inline constexpr std::string_view resume_failed_suffix = "会话与材料已保留；不会另建会话或更换主控。";
inline constexpr std::string_view fresh_started =
    "此前没有对话（原会话从未建立原生会话，也未收到输入），已在同一 Lab 会话中以新进程开始。";
inline constexpr std::string_view codex_model_cleared =
    "已清除的模型设置无法应用到已有的 Codex 会话：恢复的会话仍使用它创建时的模型，新会话才使用原生默认模型。";
inline constexpr std::string_view new_process_gone = "新进程在就绪前已结束；会话已保留，请按恢复提示核对后再启动。";
inline constexpr std::string_view new_outcome_unconfirmed = "新进程状态待核对；未启动其他进程，请按恢复提示处理。";
inline constexpr std::string_view settings_changed_again = "选择重启后配置又有更新；请按最新提示重新选择。";
inline constexpr std::string_view not_current_coordinator = "此会话已不是当前主控会话；未重启。";
inline constexpr std::string_view no_exact_resume =
    "此 Agent 不能精确恢复原会话：重启会新建会话并附交接材料，须你确认，Lab 不会自动执行。"
    "如需加载新配置，请先停止主控，再在恢复入口确认新建会话。";
inline constexpr std::string_view resume_model_changed =
    "此 Agent 的原会话保留原模型，重启不能应用新模型。请恢复原选择，或停止当前会话后在恢复入口确认新建会话并附交接材料。";
inline constexpr std::string_view resume_model_unregistered =
    "无法核对原会话的模型登记，暂不能重启。请核对 Lab 私有登记，或停止后在恢复入口确认新建会话并附交接材料。";
}  // namespace restart_texts

// One restart step of a pump pass: prunes the marker targets whose process
// is gone (one "restart-markers-" command when there are any), then moves
// every scheduled and restarting request one step on, in instance order.
// NotFound for a closed engine; the first failing read's, command's or
// service's kind ends the step (what was recorded stays).
std::expected<void, Kind> drive_restarts(Engine& engine);

// Marks the restart under way for the live session `session_key` resumed
// once its new process reports a native session: the first restarting
// request of that session and attempt becomes "resumed" with the session
// record's native session id, its reason kept. Ok without a live session
// or such a request. NotFound for a closed engine; the reads' and the
// command's kinds.
std::expected<void, Kind> confirm_restart_resumed(Engine& engine, std::string_view session_key);

// Why the restart `request` of the session `session_key` must not start a
// process now, as its user text; none when it may. NotFound for a closed
// engine; the state read's, the session record's (mapped), the run
// configuration's and the host's kinds.
std::expected<std::optional<std::string>, Kind> restart_blocker(Engine& engine,
                                                                const lab_state::RestartRequest& request,
                                                                std::string_view session_key);

// Why resuming the session `session_key` under `config` could not apply the
// configuration's model, as its user text; none when it can or when the
// session has no native identity. NotFound for a session without a record;
// the record read's (mapped) and the host's other kinds.
std::expected<std::optional<std::string>, Kind> resume_model_blocker(Engine& engine, const RunConfiguration& config,
                                                                     std::string_view session_key);

}  // namespace korvelin::collab::engine::lifecycle

namespace korvelin::collab::engine {

// Whether a scheduled restart names the session `session_key`: such a
// session starts no turn, so that a restart chosen for after the turn finds
// it idle. NotFound for a closed engine; the state read's kinds.
std::expected<bool, Kind> restart_pending_for(Engine& engine, std::string_view session_key);

}  // namespace korvelin::collab::engine
