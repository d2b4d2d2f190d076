#include "korvelin-web/routes/errors.hpp"

#include <array>

namespace korvelin::web::routes {
namespace {

// One row per collaboration kind, in the kinds' declared order.
constexpr std::array<ApiErrorBody, vocab::CollaborationErrorKind::count> kLabErrors{{
    {"invalid_request", "请求格式或字段不符合要求。", 400},  // InvalidInput
    {"not_found", "未找到项目或记录。", 404},  // NotFound
    {"forbidden", "该身份或操作不被允许。", 403},  // Forbidden
    {"authorization_required", "请先明确授权原生配置使用和模型调用。", 403},  // AuthorizationRequired
    {"version_conflict", "项目状态已更新，请重新载入核对。", 409},  // VersionConflict
    {"idempotency_conflict", "命令标识已用于不同内容。", 409},  // IdempotencyConflict
    {"project_workspace_conflict", "此 Project 已登记在另一个工作区。请返回原工作区，或将此副本作为新 Project 创建。", 409},  // ProjectWorkspaceConflict
    {"project_relocation_pending", "此 Project 的目录迁址尚未完成；请重试原命令，或回退 Lab 登记后再打开。", 409},  // ProjectRelocationPending
    {"project_not_inactive", "此 Project 仍有执行、待答问题、待决审批或未处理输入；请先结束或核对这些工作后再迁址。", 409},  // ProjectNotInactive
    {"project_original_workspace_exists", "原工作区仍存在；请先关闭 Project，并在搬移原目录后核对新的位置。", 409},  // ProjectOriginalWorkspaceExists
    {"project_relocation_preview_changed", "目录、Lab 登记或对话列表已变化；请重新预览迁址。", 409},  // ProjectRelocationPreviewChanged
    {"project_relocation_backup_incomplete", "迁址备份或清单不完整；请保留原命令与备份目录，核对后再恢复。", 409},  // ProjectRelocationBackupIncomplete
    {"bridge_name_conflict", "Agent 的 MCP 配置里已有名为 korvelin 的服务（即使已停用），会与 Lab 工具桥冲突；请在 Agent 配置中改名或移除后重试。", 409},  // BridgeNameConflict
    {"opencode_config_invalid", "OpenCode 的 OPENCODE_CONFIG_CONTENT 无效；请将其修正为 JSONC 对象，并确保 agent、agent.build、agent.plan 为对象后重试。Agent 未启动。", 409},  // OpenCodeConfigurationInvalid
    {"resume_model_changed", "此 Agent 恢复会话时保留原模型，无法应用修改后的模型选择。请恢复该会话原来的模型选择，或在恢复入口确认为同一助手新建会话并附交接材料。", 409},  // ResumeModelChanged
    {"resume_model_unregistered", "无法核对该原生会话最初的模型选择，尚未恢复。请核对 Lab 私有登记，或在恢复入口确认新建会话并附交接材料。", 409},  // ResumeModelUnregistered
    {"invalid_transition", "当前状态不允许该操作。", 409},  // InvalidTransition
    {"invalid_transition", "仍有进行中的工作，不能更换主控。", 409},  // CoordinatorLocked
    {"worker_instance_busy", "该执行者仍有进行中的任务，暂不能更改运行时基础配置。", 409},  // WorkerInstanceBusy
    {"turn_active", "当前轮次执行中，不能立即重启；请选择本轮结束后重启。", 409},  // TurnActive
    {"budget_exhausted", "已达到获准轮次数，请核对后追加授权。", 403},  // BudgetExhausted
    {"reported_budget_exhausted", "已达到项目的已报告用量上限，请核对后调整授权。", 403},  // ReportedBudgetExhausted
    {"budget_usage_unknown", "已有轮次的用量缺失或计数回退；请核对报告，或明确移除对应用量护栏。提高上限不会消除未知用量。", 403},  // BudgetUsageUnknown
    {"unsupported_capability", "当前模式或配置尚不支持安全启动，请检查实例配置；未静默切换执行模式。", 409},  // Unsupported
    {"storage_error", "无法读取或保存协作状态。", 500},  // Storage
    {"busy", "协作状态暂时繁忙，请重试原请求。", 503},  // Busy
    {"storage_error", "无法读取或保存协作状态。", 500},  // StartupClosureUnconfirmed
    {"storage_error", "无法读取或保存协作状态。", 500},  // CorruptStore
    {"invalid_transition", "另一个宿主正在管理此工作区。", 409},  // AlreadyOwned
    {"invalid_plan", "计划定义、依赖或角色映射无效。", 422},  // InvalidPlan
    {"dependency_unsatisfied", "上游当前修订尚未验收通过。", 409},  // DependencyUnsatisfied
    {"human_review_required", "此任务的正式验收决定须由用户作出。", 403},  // HumanReviewRequired
    {"independent_review_source_changed", "独立审查的源要求或提交已变化；原审查和意见保留，请为当前提交重新安排审查。", 409},  // IndependentReviewSourceChanged
    {"independent_review_source_paused", "独立审查的源任务已暂停；原审查与输入保留，恢复源任务后再继续。", 409},  // IndependentReviewSourcePaused
    {"independent_review_not_independent", "所选审查者参与了这次实现，或与已绑定审查者不同；请为当前提交选择未参与实现的实例。", 409},  // IndependentReviewNotIndependent
    {"independent_review_materials_changed", "审查任务的输入与已冻结材料版本不一致；请恢复准确输入版本后继续。", 409},  // IndependentReviewMaterialsChanged
    {"revision_authorization", "审查任务的新修订尚未送达本运行；请沿此审查任务的修订授权／送达入口继续。", 409},  // IndependentReviewRevisionPending
    {"execution_policy_required", "此任务已启用执行治理，请按已授权策略重新预览并确认派发。", 409},  // ExecutionPolicyRequired
    {"no_executor_available", "当前没有可启动的协作助手。请添加助手，或处理现有助手的不可用原因。", 409},  // NoExecutorAvailable
    {"executor_unavailable", "所选协作助手当前无法启动。请改选其他助手，或处理它的不可用原因。", 409},  // ExecutorUnavailable
    {"member_assignment_required", "这项工作受原消息的 @ 点名限制。请先确认准确的改派。", 409},  // MemberAssignmentRequired
    {"task_rule_required", "此对话要求新任务引用规则；请选用规则或明确确认这项规则外例外。", 409},  // TaskRuleRequired
    {"current_turn_unavailable", "当前轮已结束、正在停止或没有准确的原生插入入口；请明确选择下轮。", 409},  // CurrentTurnUnavailable
    {"current_member_range_changed", "新 @ 点名范围与当前轮不同；请选择下轮，让新范围单独生效。", 409},  // CurrentMemberRangeChanged
    {"current_input_uncertain", "当前轮消息接受结果待核对；保留原消息，不能重复发送到下轮。", 409},  // CurrentInputUncertain
    {"scheduled_check_input_too_long", "本次检查内容加上原任务、修订和运行标识后超过 16 KiB；请删减检查内容后再保存预约。", 422},  // ScheduledCheckInputTooLong
    {"member_source_pending", "这份计划或修订的派工来源仍待恢复；任务和队列保留，来源绑定完成后才能继续。", 409},  // MemberAssignmentSourcePending
    {"mentioned_executor_unavailable", "点名的协作助手当前无法启动。请先告知用户并询问，不自行替换。", 409},  // MentionedExecutorUnavailable
    {"model_not_allowed", "所选模型或思考档不在为该助手开放的按任务选择范围内。", 409},  // ModelChoiceRefused
    {"retry_limit_exhausted", "已达到本任务的自动重试次数，请由用户核对并授权后续尝试。", 403},  // RetryLimitExhausted
    {"side_effect_check_required", "请先核对上一运行的实际结束状态与副作用，再决定是否重试。", 409},  // SideEffectCheckRequired
    {"configuration_confirmation_required", "请先核对并确认此任务的执行配置。", 409},  // ConfigurationConfirmationRequired
    {"configuration_changed", "实例配置或执行模式已变化，请重新预览。", 409},  // ConfigurationChanged
    {"unsupported_configuration", "当前适配器无法可靠兑现所选执行配置。", 409},  // UnsupportedConfiguration
    {"resource_bridge_unavailable", "所选执行器没有 Lab MCP 调用通道，无法提供手选 MCP；请选择具备 Lab 工具桥的执行器，或移除这些 MCP 后重新派发。", 409},  // ResourceBridgeUnavailable
    {"workspace_parent_not_found", "父目录不存在，请选择已存在的文件夹。", 422},  // WorkspaceParentNotFound
    {"workspace_parent_not_directory", "父路径不是目录，请选择文件夹。", 422},  // WorkspaceParentNotDirectory
    {"workspace_target_exists", "目标已存在，请改用打开已有目录，或选择新名称。", 409},  // WorkspaceTargetExists
    {"workspace_name_invalid", "目录名称不合法，请使用单个有效文件夹名。", 422},  // WorkspaceNameInvalid
    {"workspace_not_writable", "无法创建目录，请检查父目录写入权限。", 403},  // WorkspaceNotWritable
    {"workspace_unreadable", "无法读取目录，请检查本机目录权限。", 403},  // WorkspaceUnreadable
    {"material_path_forbidden", "此文件路径、链接或私有配置不能登记为项目资料。", 422},  // MaterialPathForbidden
    {"material_source_changed", "文件在登记期间发生变化，请待写入结束后重新登记。", 409},  // MaterialSourceChanged
    {"material_source_unreadable", "无法读取所选文件，请检查文件状态与读取权限。", 422},  // MaterialSourceUnreadable
    {"material_content_unavailable", "此资料版本没有可读取的快照内容，请核对来源或私有存储。", 409},  // MaterialContentUnavailable
    {"ledger_capacity", "台账连同旧值和来源历史已达到 64 KiB 正文或 100 项资料关系上限；原台账保留，请分开创建新台账。", 422},  // ExperimentLedgerCapacity
    {"ledger_managed", "此资料使用实验台账的版本历史；请通过台账追加或更正提案更新。", 409},  // ExperimentLedgerManaged
    {"material_comment_capacity", "此讨论连同锚点、回复和决定已达到 256 KiB 保存上限；原线程保留，请另开一条评论继续。", 422},  // MaterialCommentCapacity
    {"material_comment_reply_capacity", "此讨论的回复容量已满，保留的 32 KiB 用于显式解决；原线程保留，可另开评论继续。", 422},  // MaterialCommentReplyCapacity
}};

// One row per application kind, in declared order; `Domain` is split below.
constexpr std::array<ApiErrorBody, vocab::ApplicationError::kind_count> kApplicationErrors{{
    {"invalid_request", "请求格式或字段不符合要求。", 400},  // InvalidInput
    {"forbidden", "此请求来源或操作不被允许。", 403},  // Forbidden
    {"forbidden", "此请求来源或操作不被允许。", 403},  // PolicyDenied
    {"forbidden", "此请求来源或操作不被允许。", 403},  // ProjectMismatch
    {"invalid_transition", "当前任务状态不允许此操作，请重新载入状态。", 409},  // BindingMismatch
    {"not_found", "未找到此记录或接口。", 404},  // NotFound
    {"version_conflict", "任务已被更新。请重新载入并核对后再提交。", 409},  // VersionConflict
    {"idempotency_conflict", "此命令标识已用于不同内容。请核对原请求。", 409},  // IdempotencyConflict
    {"storage_error", "无法读取或保存状态，请检查服务后重试。", 500},  // UnsupportedSchema
    {"storage_error", "无法读取或保存状态，请检查服务后重试。", 500},  // CorruptStore
    {"storage_error", "无法读取或保存状态，请检查服务后重试。", 500},  // Storage
    {"busy", "状态暂时繁忙，请保留原请求并重试。", 503},  // Busy
    {"invalid_requirements", "目标、工作范围、交付物和验收标准须完整且不超过长度限制。", 422},  // Domain
    {"invalid_transition", "当前任务状态不允许此操作，请重新载入状态。", 409},  // DeliveryBlocked
    {"invalid_transition", "当前任务状态不允许此操作，请重新载入状态。", 409},  // StaleClaim
    {"invalid_transition", "当前任务状态不允许此操作，请重新载入状态。", 409},  // InvalidTransition
    {"storage_error", "无法读取或保存状态，请检查服务后重试。", 500},  // BackupExists
    {"storage_error", "无法读取或保存状态，请检查服务后重试。", 500},  // BackupFailed
    {"invalid_transition", "当前任务状态不允许此操作，请重新载入状态。", 409},  // SessionNotConfirmed
    {"invalid_transition", "当前任务状态不允许此操作，请重新载入状态。", 409},  // SessionNeedsReconciliation
    {"invalid_transition", "当前任务状态不允许此操作，请重新载入状态。", 409},  // RunAlreadyBound
    {"invalid_plan", "计划定义、依赖或角色映射无效。", 422},  // InvalidPlan
    {"dependency_unsatisfied", "上游当前修订尚未验收通过。", 409},  // DependencyUnsatisfied
    {"human_review_required", "此任务的正式验收决定须由用户作出。", 403},  // HumanReviewRequired
    {"configuration_confirmation_required", "请先核对并确认此任务的执行配置。", 409},  // ConfigurationConfirmationRequired
    {"budget_exhausted", "已达到获准轮次数，请核对后追加授权。", 403},  // BudgetExhausted
    {"execution_policy_required", "此任务已启用执行治理，请按已授权策略重新预览并确认派发。", 409},  // ExecutionPolicyRequired
    {"retry_limit_exhausted", "已达到本任务的自动重试次数，请由用户核对并授权后续尝试。", 403},  // RetryLimitExhausted
    {"side_effect_check_required", "请先核对上一运行的实际结束状态与副作用，再决定是否重试。", 409},  // SideEffectCheckRequired
}};
constexpr ApiErrorBody kDomainRefusal{"invalid_transition", "当前任务状态不允许此操作，请重新载入状态。", 409};

constexpr std::array<ApiErrorBody, pdf_evidence::pdf_evidence_error_count> kPdfEvidenceErrors{{
    {"invalid_evidence_reference", "PDF版本、物理页或续读位置无效，请重新选择。", 400},  // invalid_reference
    {"invalid_pdf_page", "PDF版本、物理页或续读位置无效，请重新选择。", 400},  // invalid_page
    {"invalid_pdf_cursor", "PDF版本、物理页或续读位置无效，请重新选择。", 400},  // invalid_cursor
    {"capture_digest_unavailable", "此旧PDF版本没有捕获摘要；可继续预览，重新登记后才能精确取证。", 409},  // digest_unavailable
    {"material_digest_mismatch", "PDF快照与捕获内容不一致，无法准备精确引用。", 409},  // source_changed
    {"pdf_source_too_large", "PDF输入、页数、内存或提取结果超过本次取证限制。", 422},  // source_too_large
    {"material_not_pdf", "此PDF无法提取正文，请核对文档格式、加密或字体编码。", 422},  // not_pdf
    {"material_content_unavailable", "无法读取此PDF版本，请检查私有快照。", 409},  // unreadable
    {"pdf_encrypted", "此PDF无法提取正文，请核对文档格式、加密或字体编码。", 422},  // encrypted
    {"pdf_invalid", "此PDF无法提取正文，请核对文档格式、加密或字体编码。", 422},  // invalid_pdf
    {"pdf_extraction_failed", "此PDF无法提取正文，请核对文档格式、加密或字体编码。", 422},  // extraction_failed
    {"pdf_page_limit", "PDF输入、页数、内存或提取结果超过本次取证限制。", 422},  // page_limit
    {"pdf_output_limit", "PDF输入、页数、内存或提取结果超过本次取证限制。", 422},  // output_limit
    {"pdf_memory_limit", "PDF输入、页数、内存或提取结果超过本次取证限制。", 422},  // memory_limit
    {"pdf_limits_unavailable", "当前平台无法落实PDF解析资源限制，可继续使用原文预览。", 501},  // limits_unavailable
    {"pdf_timeout", "PDF正文提取超过时间限制。", 504},  // timed_out
    {"pdf_cancelled", "此次PDF取证已取消。", 409},  // cancelled
    {"pdf_busy", "PDF取证正在处理其他请求，请稍后重试。", 503},  // busy
    {"pdf_helper_unavailable", "PDF解析进程未能完成此次读取，请重试或查看原文。", 503},  // helper_unavailable
    {"pdf_helper_protocol", "PDF解析进程未能完成此次读取，请重试或查看原文。", 503},  // helper_protocol
    {"pdf_helper_exited", "PDF解析进程未能完成此次读取，请重试或查看原文。", 503},  // helper_exited
    {"pdf_cleanup_failed", "PDF解析进程未能完成此次读取，请重试或查看原文。", 503},  // cleanup_failed
}};

constexpr ApiErrorBody kLabStorage{"storage_error", "无法读取或保存协作状态。", 500};

// The service's own kinds, in declared order; the carried kinds are mapped
// by their own tables.
constexpr std::array<ApiErrorBody, service::ServiceError::kind_count> kServiceErrors{{
    server::api_error::kInvalidRequest,  // InvalidRequest
    server::api_error::kNotFound,        // NotFound
    server::api_error::kStorageError,    // Storage
    server::api_error::kBusy,            // Busy
    server::api_error::kServiceStopping, // ServiceStopping
    {"invalid_transition", "请先打开此项目。", 409},  // ProjectNotOpen
    {"service_stopping", "服务正在退出，不能开始新的目录选择。", 409},  // PickerStopping
    {"directory_picker_unsupported", "此平台暂不支持系统目录选择，请输入目录路径。", 409},  // PickerUnsupported
    {"directory_picker_busy", "已有一个目录选择窗口，请先完成或取消该选择。", 409},  // PickerBusy
    {"service_mismatch", "服务已重新启动，请重新载入退出预览。", 409},  // RequestServiceMismatch
    {"service_mismatch", "服务已重新启动。", 409},  // ServiceMismatch
    {"service_stopping", "已有全服务退出操作正在处理。", 409},  // OtherShutdownAccepted
    {"idempotency_conflict", "此退出命令标识已用于不同请求。", 409},  // ShutdownCommandReused
    {"service_stopping", "服务正在退出。", 409},  // ServiceExiting
    {"service_scope_changed", "受影响项目或重要执行范围已变化，请重新预览并确认。", 409},  // ShutdownScopeChanged
    {"shutdown_not_ready", "后台尚在关闭，请等待逐项目结果。", 409},  // ShutdownStillClosing
    {"shutdown_not_ready", "请先提交退出请求。", 409},  // NoShutdownYet
    {"readiness_shutdown_unconfirmed", "临时检测会话仍有关闭待确认项，请重试退出核对。", 409},  // ReadinessShutdownUnconfirmed
    {"unconfirmed_shutdown", "部分进程或暂停状态未确认；请重试，或明确接受待核对项后退出。", 409},  // ShutdownUnconfirmed
    {"idempotency_conflict", "退出确认与原请求不同。", 409},  // AcknowledgementDiffers
    {"service_stopping", "当前退出状态不允许重试。", 409},  // RetryNotAllowed
    server::api_error::kStorageError,  // Collaboration: mapped by its kind
    server::api_error::kStorageError,  // Application: mapped by its error
}};

}  // namespace

ApiErrorBody from_lab_error(vocab::CollaborationErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind.tag());
  return index < kLabErrors.size() ? kLabErrors[index] : kLabStorage;
}

ApiErrorBody from_application_error(const vocab::ApplicationError& error) {
  if (error.kind() == vocab::ApplicationError::Domain) {
    switch (error.task_error().kind()) {
      case vocab::TaskError::Kind::BlankText:
      case vocab::TaskError::Kind::MissingDeliverables:
      case vocab::TaskError::Kind::MissingCriteria:
        return kApplicationErrors[static_cast<std::size_t>(vocab::ApplicationError::Domain)];
      default:
        return kDomainRefusal;
    }
  }
  const auto index = static_cast<std::size_t>(error.kind());
  return index < kApplicationErrors.size() ? kApplicationErrors[index] : server::api_error::kStorageError;
}

ApiErrorBody from_pdf_evidence_error(pdf_evidence::PdfEvidenceError error) {
  return kPdfEvidenceErrors[static_cast<std::size_t>(error)];
}

ApiErrorBody from_service_error(const service::ServiceError& error) {
  switch (error.kind()) {
    case service::ServiceError::Collaboration:
      return from_lab_error(error.collaboration_kind());
    case service::ServiceError::Application:
      return from_application_error(error.application_error());
    default:
      return kServiceErrors[static_cast<std::size_t>(error.kind())];
  }
}

server::Response error_response(const service::ServiceError& error) {
  return server::api_error::into_response(from_service_error(error));
}

}  // namespace korvelin::web::routes
