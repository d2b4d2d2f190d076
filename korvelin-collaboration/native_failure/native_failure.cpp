#include "korvelin-collaboration/native_failure/native_failure.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace korvelin::collab::native_failure {

namespace {

struct CodeClass {
  std::string_view code;
  std::uint8_t klass;
};

// Sorted by code for the binary search.
constexpr std::array<CodeClass, 117> kCodes{{
    {"acp_antigravity_question_invalid", 15},
    {"acp_antigravity_question_unsafe", 15},
    {"acp_antigravity_startup_exited", 2},
    {"acp_antigravity_version_unsupported", 3},
    {"acp_auth_required", 0},
    {"acp_final_result_too_large", 17},
    {"acp_foreign_session_update", 13},
    {"acp_handshake_timeout", 1},
    {"acp_initialize_failed", 1},
    {"acp_load_unsupported", 11},
    {"acp_model_configuration_invalid", 23},
    {"acp_model_registration_failed", 24},
    {"acp_model_selection_rejected", 23},
    {"acp_model_selection_timeout", 23},
    {"acp_model_selection_unconfirmed", 23},
    {"acp_model_selection_unsupported", 23},
    {"acp_model_unavailable", 23},
    {"acp_permission_allow_once_unavailable", 15},
    {"acp_permission_foreign_session", 15},
    {"acp_permission_invalid_options", 15},
    {"acp_permission_no_fail_closed_option", 15},
    {"acp_permission_unowned", 15},
    {"acp_process_tree_termination_failed", 16},
    {"acp_prompt_rejected", 20},
    {"acp_protocol_error", 13},
    {"acp_protocol_version_unsupported", 1},
    {"acp_reasoning_configuration_invalid", 22},
    {"acp_reasoning_not_advertised", 22},
    {"acp_reasoning_selection_rejected", 22},
    {"acp_reasoning_selection_timeout", 22},
    {"acp_reasoning_selection_unconfirmed", 22},
    {"acp_reasoning_unavailable", 22},
    {"acp_replay_budget_exceeded", 5},
    {"acp_replay_foreign_session", 5},
    {"acp_replay_timeout", 5},
    {"acp_resume_failed", 5},
    {"acp_resume_not_found", 7},
    {"acp_resume_record_missing", 5},
    {"acp_resume_session_mismatch", 5},
    {"acp_resume_timeout", 5},
    {"acp_resume_transient_failure", 8},
    {"acp_resume_unconfirmed", 6},
    {"acp_resume_unexpected_history", 5},
    {"acp_resume_unsupported", 12},
    {"acp_session_new_failed", 1},
    {"acp_session_options_rejected", 4},
    {"acp_session_options_timeout", 4},
    {"acp_session_options_unconfirmed", 4},
    {"acp_session_options_unsupported", 4},
    {"acp_stop_max_tokens", 19},
    {"acp_stop_max_turn_requests", 19},
    {"acp_stop_reason_unknown", 20},
    {"acp_stop_refusal", 18},
    {"acp_turn_completed_with_error", 20},
    {"acp_turn_without_output", 20},
    {"acp_unexpected_response", 13},
    {"antigravity_api_key_missing", 0},
    {"antigravity_auth_method_unavailable", 0},
    {"native_action_required", 20},
    {"native_action_required_termination_failed", 16},
    {"native_control_rejected", 14},
    {"native_control_write_failed", 14},
    {"native_exit_observation_failed", 16},
    {"native_handshake_failed", 1},
    {"native_input_unowned", 13},
    {"native_mcp_approval_not_supported", 15},
    {"native_mcp_approval_unresolved", 15},
    {"native_output_unreadable", 13},
    {"native_pending_events_full", 13},
    {"native_permission_unowned", 15},
    {"native_pinned_resources_unconfirmed", 25},
    {"native_protocol_error", 13},
    {"native_reasoning_default_unconfirmed", 22},
    {"native_reasoning_default_unresolved", 22},
    {"native_reasoning_effort_mismatch", 22},
    {"native_request_failed", 1},
    {"native_request_id_exhausted", 13},
    {"native_result_unowned", 13},
    {"native_resume_requires_reconciliation", 5},
    {"native_resume_startup_closed", 5},
    {"native_resume_startup_exited", 9},
    {"native_resume_startup_interrupted", 10},
    {"native_startup_closed", 1},
    {"native_startup_closure_unconfirmed", 16},
    {"native_terminal_permission_unresolved", 15},
    {"native_thread_start_failed", 1},
    {"native_tool_identity_conflict", 13},
    {"native_turn_error", 20},
    {"native_turn_identity_missing", 13},
    {"native_turn_unowned", 13},
    {"native_unsupported_request_unresolved", 14},
    {"native_write_requires_reconciliation", 14},
    {"pi_abort_rejected", 16},
    {"pi_extension_error", 20},
    {"pi_extension_ui_rejected", 15},
    {"pi_final_result_too_large", 17},
    {"pi_handshake_failed", 1},
    {"pi_handshake_timeout", 1},
    {"pi_message_malformed", 13},
    {"pi_pre_prompt_budget_exceeded", 13},
    {"pi_process_tree_termination_failed", 16},
    {"pi_prompt_handled_without_run", 13},
    {"pi_prompt_queued_unexpected", 13},
    {"pi_prompt_rejected", 20},
    {"pi_protocol_error", 13},
    {"pi_reasoning_selection_rejected", 22},
    {"pi_reasoning_selection_unconfirmed", 22},
    {"pi_reasoning_unavailable", 22},
    {"pi_resume_record_mismatch", 5},
    {"pi_session_mismatch", 5},
    {"pi_state_not_idle", 5},
    {"pi_summary_tool_observed", 21},
    {"pi_tool_conflict", 13},
    {"pi_tool_malformed", 13},
    {"pi_turn_failed", 20},
    {"pi_unexpected_response", 13},
    {"pi_unknown_tool", 13},
}};

constexpr std::array<std::string_view, 26> kMessages{{
    "原生 Agent 需要登录；请在原生工具中完成认证后重试。",
    "原生 Agent 未能完成启动或握手；请检查本机配置后重试。",
    "Antigravity CLI 在 ACP 就绪前退出。请在原生终端核对 agy acp --help 和登录状态；旧版没有 acp 时，请按 Agent 目录中的官方安装指引更新后重新检测。",
    "Antigravity CLI 版本低于 1.5.1。请按 Agent 目录中的官方安装指引升级后重新检测。",
    "Amp 桥未确认本机执行和自动权限，已阻止新输入。请核对 amp-acp 是否支持会话配置，并确认 Amp CLI 已安装、可在终端启动且已登录；安装步骤见 Agent 目录。",
    "原生会话未能按登记身份恢复；请核对原会话，不要自动新建替代。",
    "原生工具返回了成功响应，但没有足够证据确认原会话已恢复；已阻止新输入，请核对原会话。",
    "原生工具报告登记会话不存在；请核对原会话，只有经用户确认后才能为同一实例新建会话。",
    "原生 Agent 明确将恢复请求标记为可重试的上游故障；任务输入已保留。",
    "原生恢复进程在投递新输入前退出。",
    "Lab 在登记会话恢复确认前中断。",
    "当前原生 Agent 未提供 ACP 登记会话加载入口；请在恢复入口确认后续操作，原任务与输入已保留。",
    "当前原生 Agent 未接受登记会话恢复；请在恢复入口确认后续操作，原任务与输入已保留。",
    "原生通道的身份或协议状态待核对；请停止并核对原进程。",
    "原生输入或控制答复的投递结果待核对；请核对原进程，避免重复执行。",
    "此原生权限请求无法按当前规则安全答复；请查看审批或原生工具状态。",
    "原生停止或关闭尚未确认；请核对进程是否仍在运行。",
    "原生结果超过接收上限；请核对已保存的产物后再提交结果。",
    "原生 Agent 拒绝了本轮请求；请核对请求内容与权限。",
    "原生 Agent 达到本轮执行上限；请核对已有结果后再决定后续工作。",
    "原生 Agent 未能完成本轮请求；原因见该轮次的失败说明。",
    "原生 Agent 在禁工具轮次中报告了工具执行；请停止并核对隔离设置。",
    "所选思考档位未获原生会话确认，已保留输入。请在模型设置中选择当前模型提供的档位，或沿用会话设置后恢复。",
    "原生 Agent 未确认所选模型，已阻止新输入。请核对模型 ID，或清除覆盖以使用配置模型后重试。",
    "无法保存或核对本会话的模型登记，已阻止新输入。请核对 Lab 私有存储后重试；已有会话可在恢复入口经确认后新建并附交接材料。",
    "所选 Skill 的原生目录未能完整确认，已阻止新输入。请查看本次工具记录，核对缺失、禁用或查询失败的资源后再恢复。",
}};

constexpr bool sorted_codes() {
  for (std::size_t i = 1; i < kCodes.size(); ++i) {
    if (!(kCodes[i - 1].code < kCodes[i].code)) return false;
  }
  return true;
}
static_assert(sorted_codes());

}  // namespace

std::uint8_t classify(std::string_view code) {
  const auto found = std::lower_bound(kCodes.begin(), kCodes.end(), code,
                                      [](const CodeClass& entry, std::string_view text) { return entry.code < text; });
  if (found == kCodes.end() || found->code != code) return kUnknownClass;
  return found->klass;
}

std::string_view user_message(std::string_view code) {
  const std::uint8_t klass = classify(code);
  return kMessages[klass == kUnknownClass ? static_cast<std::uint8_t>(NativeFailureClass::StartupFailed) : klass];
}

std::optional<std::string_view> notice_once(NativeFailureNotices& notices, std::optional<std::string_view> key,
                                            std::string_view code) {
  const bool same_key = notices.key.has_value() == key.has_value() && (!key || *notices.key == *key);
  if (!same_key) {
    notices.key = key ? std::optional<std::string>(std::string(*key)) : std::nullopt;
    notices.noticed.clear();
    notices.reports = 0;
  }
  if (notices.reports != std::numeric_limits<std::uint64_t>::max()) ++notices.reports;
  const std::uint8_t klass = classify(code);
  if (klass == kUnknownClass) return std::nullopt;
  if (!notices.noticed.insert(klass).second) return std::nullopt;
  return kMessages[klass];
}

}  // namespace korvelin::collab::native_failure
