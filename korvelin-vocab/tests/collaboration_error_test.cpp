#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "korvelin-vocab/collaboration_error.hpp"

namespace {

using korvelin::vocab::CollaborationErrorKind;
using korvelin::vocab::StartupClosureId;
namespace store = korvelin::vocab::store;

struct Expected {
  const char* name;
  const char* code;
  const char* message;
};

// The published vocabulary, in declared order.
const Expected kExpected[] = {
    {"InvalidInput", "invalid_request", "请求格式或字段不符合要求。"},  // 0
    {"NotFound", "not_found", "未找到所指定的项目或记录。"},  // 1
    {"Forbidden", "forbidden", "此身份不能执行该操作。"},  // 2
    {"AuthorizationRequired", "authorization_required", "需明确授权沿用原生配置及调用模型后才能启动。"},  // 3
    {"VersionConflict", "version_conflict", "项目状态已变化，请重新载入并核对。"},  // 4
    {"IdempotencyConflict", "idempotency_conflict", "此命令标识已用于不同内容。"},  // 5
    {"ProjectWorkspaceConflict", "project_workspace_conflict", "此 Project 已登记在另一个工作区。请返回原工作区，或将此副本作为新 Project 创建。"},  // 6
    {"ProjectRelocationPending", "project_relocation_pending", "此 Project 的目录迁址尚未完成；请重试原迁址命令或回退 Lab 登记后再打开。"},  // 7
    {"ProjectNotInactive", "project_not_inactive", "此 Project 仍有执行、待答问题、待决审批或未处理输入；请先结束或核对这些工作后再迁址。"},  // 8
    {"ProjectOriginalWorkspaceExists", "project_original_workspace_exists", "原工作区仍存在；请先关闭 Project 并将原目录搬至目标位置后再迁址。"},  // 9
    {"ProjectRelocationPreviewChanged", "project_relocation_preview_changed", "目录、Lab 登记或对话列表已变化；请重新预览迁址，已有文件不会被覆盖。"},  // 10
    {"ProjectRelocationBackupIncomplete", "project_relocation_backup_incomplete", "原迁址备份或清单不完整；请保留原命令与备份目录，核对后再恢复。"},  // 11
    {"BridgeNameConflict", "bridge_name_conflict", "Agent 的 MCP 配置里已有名为 korvelin 的服务（即使已停用），会与 Lab 工具桥冲突；请在 Agent 配置中改名或移除后重试。"},  // 12
    {"OpenCodeConfigurationInvalid", "opencode_configuration_invalid", "OpenCode 的 OPENCODE_CONFIG_CONTENT 无效；请将其修正为 JSONC 对象，并确保 agent、agent.build、agent.plan 为对象后重试。Agent 未启动。"},  // 13
    {"ResumeModelChanged", "resume_model_changed", "此 Agent 恢复会话时保留原模型，无法应用修改后的模型选择。请恢复该会话原来的模型选择，或在恢复入口确认为同一助手新建会话并附交接材料。"},  // 14
    {"ResumeModelUnregistered", "resume_model_unregistered", "无法核对该原生会话最初的模型选择，尚未恢复。请核对 Lab 私有登记，或在恢复入口确认新建会话并附交接材料。"},  // 15
    {"InvalidTransition", "invalid_transition", "当前状态不允许此操作。"},  // 16
    {"CoordinatorLocked", "coordinator_locked", "仍有进行中的工作，不能更换主控。"},  // 17
    {"WorkerInstanceBusy", "worker_instance_busy", "该执行者仍有进行中的任务，暂不能更改运行时基础配置。"},  // 18
    {"TurnActive", "turn_active", "当前轮次执行中，不能立即重启；请选择本轮结束后重启。"},  // 19
    {"BudgetExhausted", "budget_exhausted", "已达到获准的原生轮次数，请核对并追加授权。"},  // 20
    {"ReportedBudgetExhausted", "reported_budget_exhausted", "已达到项目的已报告用量上限，请核对并调整授权。"},  // 21
    {"BudgetUsageUnknown", "budget_usage_unknown", "已有轮次的用量缺失或计数回退，无法据此批准新轮次。请核对报告，或明确移除对应用量护栏。"},  // 22
    {"Unsupported", "unsupported", "当前运行时能力尚不支持该操作。"},  // 23
    {"Storage", "storage_error", "无法读取或保存协作状态。"},  // 24
    {"Busy", "busy", "协作状态暂时繁忙，请保留原请求并重试。"},  // 25
    {"StartupClosureUnconfirmed", "native_startup_closure_unconfirmed", "原生启动失败后的进程关闭尚未确认；Lab 正在继续关闭原受管理进程，原会话和输入已保留。"},  // 26
    {"CorruptStore", "corrupt_store", "保存的协作状态未通过校验。"},  // 27
    {"AlreadyOwned", "already_owned", "另一个宿主正在管理此项目。"},  // 28
    {"InvalidPlan", "invalid_plan", "计划定义、依赖或角色映射无效。"},  // 29
    {"DependencyUnsatisfied", "dependency_unsatisfied", "上游当前修订尚未验收通过。"},  // 30
    {"HumanReviewRequired", "human_review_required", "此任务的正式验收决定须由用户作出。"},  // 31
    {"IndependentReviewSourceChanged", "independent_review_source_changed", "独立审查的源要求或提交已变化；原审查和意见保留，请为当前提交重新安排审查。"},  // 32
    {"IndependentReviewSourcePaused", "independent_review_source_paused", "独立审查的源任务已暂停；原审查与输入保留，恢复源任务后再继续。"},  // 33
    {"IndependentReviewNotIndependent", "independent_review_not_independent", "所选审查者参与了这次实现，或与已绑定审查者不同；请为当前提交选择未参与实现的实例。"},  // 34
    {"IndependentReviewMaterialsChanged", "independent_review_materials_changed", "审查任务的输入与已冻结材料版本不一致；请恢复准确输入版本后继续。"},  // 35
    {"IndependentReviewRevisionPending", "revision_authorization", "审查任务的新修订尚未送达本运行；请沿此审查任务的修订授权／送达入口继续。"},  // 36
    {"ExecutionPolicyRequired", "execution_policy_required", "此任务已启用执行治理，请按已授权策略重新预览并确认派发。"},  // 37
    {"NoExecutorAvailable", "no_executor_available", "当前没有可启动的协作助手。请由用户在团队中添加助手，或处理现有助手的不可用原因；未派发任何工作。"},  // 38
    {"ExecutorUnavailable", "executor_unavailable", "所指定的协作助手当前无法启动（运行时不可用，或不支持当前控制模式）。请改选 lab_team 列出的成员，或省略 instance_id 由 Lab 选择；未派发任何工作。"},  // 39
    {"MemberAssignmentRequired", "member_assignment_required", "这项工作受原消息的 @ 点名限制。请先向用户确认准确的改派，不能省略成员或另建任务绕过限制。"},  // 40
    {"TaskRuleRequired", "task_rule_required", "此对话要求新任务引用已配置的派工规则；请选择规则，或由用户明确确认这一项规则外例外。"},  // 41
    {"CurrentTurnUnavailable", "current_turn_unavailable", "当前轮已结束、正在停止或没有准确的原生插入入口；请明确选择下轮发送。"},  // 42
    {"CurrentMemberRangeChanged", "current_member_range_changed", "本条消息的 @ 点名范围与已经入场的当前轮不同；请明确选择下轮，让新范围单独生效。"},  // 43
    {"CurrentInputUncertain", "current_input_uncertain", "当前轮消息的原生接受结果尚待核对；保留原消息身份，不能将同一输入再发到下轮。"},  // 44
    {"ScheduledCheckInputTooLong", "scheduled_check_input_too_long", "本次检查内容加上原任务、修订和运行标识后超过 16 KiB；请删减检查内容后再保存预约。"},  // 45
    {"MemberAssignmentSourcePending", "member_source_pending", "这份计划或任务修订的派工来源尚待恢复。原任务和队列保留，来源绑定完成前不启动或投递工作。"},  // 46
    {"MentionedExecutorUnavailable", "mentioned_executor_unavailable", "原消息点名的协作助手当前无法启动。请先告知用户并询问如何处理，不自行替换；本次没有派发工作。"},  // 47
    {"ModelChoiceRefused", "model_not_allowed", "所指定的模型或思考档不在用户为该成员开放的按任务选择范围内（或该成员未开放、其运行时不能按次应用、该模型不支持此思考档）。只能用 lab_team 中该成员 model_choice 列出的 models 与 thinking_levels，并同时给出它的 instance_id；或省略 model 与 thinking，沿用它自己的配置。未派发任何工作。"},  // 48
    {"RetryLimitExhausted", "retry_limit_exhausted", "已达到本任务的自动重试次数，请由用户核对并授权后续尝试。"},  // 49
    {"SideEffectCheckRequired", "side_effect_check_required", "请先核对上一运行的实际结束状态与副作用，再决定是否重试。"},  // 50
    {"ConfigurationConfirmationRequired", "configuration_confirmation_required", "请先核对并确认此任务的执行配置。"},  // 51
    {"ConfigurationChanged", "configuration_changed", "实例配置或执行模式已变化，请重新预览。"},  // 52
    {"UnsupportedConfiguration", "unsupported_configuration", "当前适配器无法可靠兑现所选执行配置。"},  // 53
    {"ResourceBridgeUnavailable", "resource_bridge_unavailable", "所选执行器没有 Lab MCP 调用通道，无法提供手选 MCP；请选择具备 Lab 工具桥的执行器，或移除这些 MCP 后重新派发。"},  // 54
    {"WorkspaceParentNotFound", "workspace_parent_not_found", "父目录不存在，请选择已存在的文件夹。"},  // 55
    {"WorkspaceParentNotDirectory", "workspace_parent_not_directory", "父路径不是目录，请选择文件夹。"},  // 56
    {"WorkspaceTargetExists", "workspace_target_exists", "目标已存在，请改用打开已有目录，或选择新名称。"},  // 57
    {"WorkspaceNameInvalid", "workspace_name_invalid", "目录名称不合法，请使用单个有效文件夹名。"},  // 58
    {"WorkspaceNotWritable", "workspace_not_writable", "无法创建目录，请检查父目录写入权限。"},  // 59
    {"WorkspaceUnreadable", "workspace_unreadable", "无法读取目录，请检查本机目录权限。"},  // 60
    {"MaterialPathForbidden", "material_path_forbidden", "此文件路径、链接或私有配置不能登记为项目资料。"},  // 61
    {"MaterialSourceChanged", "material_source_changed", "文件在登记期间发生变化，请待写入结束后重新登记。"},  // 62
    {"MaterialSourceUnreadable", "material_source_unreadable", "无法读取所选文件，请检查文件状态与读取权限。"},  // 63
    {"MaterialContentUnavailable", "material_content_unavailable", "此资料版本没有可读取的快照内容，请核对来源或私有存储。"},  // 64
    {"ExperimentLedgerCapacity", "ledger_capacity", "台账连同旧值和来源历史已达到 64 KiB 正文或 100 项资料关系上限；原台账保留，请分开创建新台账。"},  // 65
    {"ExperimentLedgerManaged", "ledger_managed", "此资料使用实验台账的版本历史；请通过台账追加或更正提案更新。"},  // 66
    {"MaterialCommentCapacity", "material_comment_capacity", "此讨论已达到保存容量，请保留原线程，另开一条评论继续。"},  // 67
    {"MaterialCommentReplyCapacity", "material_comment_reply_capacity", "此讨论的回复容量已满，保留的空间用于显式解决；原线程保留，可另开评论继续。"},  // 68
};

std::string snake_case(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      if (!out.empty()) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

TEST(CollaborationErrorKind, EveryKindHasItsNameCodeAndMessageInOrder) {
  ASSERT_EQ(std::size(kExpected), CollaborationErrorKind::count);
  for (std::size_t i = 0; i < CollaborationErrorKind::count; ++i) {
    const CollaborationErrorKind kind(static_cast<CollaborationErrorKind::Tag>(i));
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_EQ(kind.name(), kExpected[i].name);
    if (!(kind == CollaborationErrorKind::StartupClosureUnconfirmed)) {
      EXPECT_EQ(kind.debug_text(), kExpected[i].name);
    }
    EXPECT_EQ(kind.code(), kExpected[i].code);
    EXPECT_EQ(kind.message(), kExpected[i].message);
  }
}

TEST(CollaborationErrorKind, ExactlyNineCodesAreNotTheSnakeCaseOfTheName) {
  std::set<std::string> differing;
  std::set<std::string_view> codes;
  for (std::size_t i = 0; i < CollaborationErrorKind::count; ++i) {
    const CollaborationErrorKind kind(static_cast<CollaborationErrorKind::Tag>(i));
    if (snake_case(kind.name()) != kind.code()) differing.insert(std::string(kind.name()));
    codes.insert(kind.code());
  }
  EXPECT_EQ(differing, (std::set<std::string>{
                           "InvalidInput", "OpenCodeConfigurationInvalid", "Storage",
                           "StartupClosureUnconfirmed", "IndependentReviewRevisionPending",
                           "MemberAssignmentSourcePending", "ModelChoiceRefused",
                           "ExperimentLedgerCapacity", "ExperimentLedgerManaged"}));
  EXPECT_EQ(codes.size(), CollaborationErrorKind::count) << "codes must be unique";
}

TEST(CollaborationErrorKind, StartupClosureUnconfirmedCarriesItsIdInTheDebugFormOnly) {
  const auto zero = CollaborationErrorKind::startup_closure_unconfirmed(StartupClosureId{0});
  const auto seven = CollaborationErrorKind::startup_closure_unconfirmed(StartupClosureId{7});
  const auto max = CollaborationErrorKind::startup_closure_unconfirmed(
      StartupClosureId{std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(zero.debug_text(), "StartupClosureUnconfirmed(StartupClosureId(0))");
  EXPECT_EQ(seven.debug_text(), "StartupClosureUnconfirmed(StartupClosureId(7))");
  EXPECT_EQ(max.debug_text(), "StartupClosureUnconfirmed(StartupClosureId(18446744073709551615))");
  EXPECT_EQ(seven.name(), "StartupClosureUnconfirmed");
  EXPECT_EQ(seven.code(), zero.code());
  EXPECT_EQ(seven.message(), zero.message());
  EXPECT_EQ(seven.closure_id(), StartupClosureId{7});

  // Full equality includes the id; a bare tag asks only for the kind.
  EXPECT_NE(seven, zero);
  EXPECT_EQ(seven, CollaborationErrorKind::StartupClosureUnconfirmed);
  EXPECT_FALSE(seven == CollaborationErrorKind::Storage);
  EXPECT_EQ(CollaborationErrorKind(CollaborationErrorKind::VersionConflict).debug_text(), "VersionConflict");
}

TEST(CollaborationErrorKind, SqliteBusyAndLockedAreBusyWhateverTheExtendedCode) {
  struct Row {
    int result_code;
    CollaborationErrorKind kind;
  };
  const Row rows[] = {
      {5, CollaborationErrorKind::Busy},        // SQLITE_BUSY
      {517, CollaborationErrorKind::Busy},      // SQLITE_BUSY_SNAPSHOT
      {261, CollaborationErrorKind::Busy},      // SQLITE_BUSY_RECOVERY
      {6, CollaborationErrorKind::Busy},        // SQLITE_LOCKED
      {262, CollaborationErrorKind::Busy},      // SQLITE_LOCKED_SHAREDCACHE
      {19, CollaborationErrorKind::Storage},    // SQLITE_CONSTRAINT
      {2067, CollaborationErrorKind::Storage},  // SQLITE_CONSTRAINT_UNIQUE
      {1, CollaborationErrorKind::Storage},     // SQLITE_ERROR
      {11, CollaborationErrorKind::Storage},    // SQLITE_CORRUPT
      {13, CollaborationErrorKind::Storage},    // SQLITE_FULL
  };
  for (const auto& row : rows) {
    EXPECT_EQ(store::error_kind_from_sqlite(row.result_code), row.kind) << row.result_code;
  }
}

}  // namespace
