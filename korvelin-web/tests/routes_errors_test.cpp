#include <gtest/gtest.h>

#include <set>

#include "korvelin-web/routes/errors.hpp"
#include "korvelin-web/server/api_error.hpp"

namespace korvelin::web::routes {
namespace {

using service::ServiceError;
namespace api_error = server::api_error;

using vocab::ApplicationError;
using vocab::CollaborationErrorKind;
using vocab::TaskError;

const std::set<std::uint16_t> kStatusesInUse{400, 403, 404, 409, 422, 500, 501, 503, 504};

TEST(ApiErrors, CollaborationKindsKeepTheirOwnAnswers) {
  struct Row {
    CollaborationErrorKind kind;
    ApiErrorBody body;
  };
  const std::vector<Row> rows{
      {CollaborationErrorKind::NotFound, {"not_found", "未找到项目或记录。", 404}},
      {CollaborationErrorKind::CoordinatorLocked, {"invalid_transition", "仍有进行中的工作，不能更换主控。", 409}},
      {CollaborationErrorKind::AlreadyOwned, {"invalid_transition", "另一个宿主正在管理此工作区。", 409}},
      {CollaborationErrorKind::InvalidTransition, {"invalid_transition", "当前状态不允许该操作。", 409}},
      {CollaborationErrorKind::Unsupported,
       {"unsupported_capability", "当前模式或配置尚不支持安全启动，请检查实例配置；未静默切换执行模式。", 409}},
      {CollaborationErrorKind::OpenCodeConfigurationInvalid,
       {"opencode_config_invalid",
        "OpenCode 的 OPENCODE_CONFIG_CONTENT 无效；请将其修正为 JSONC 对象，并确保 agent、agent.build、agent.plan "
        "为对象后重试。Agent 未启动。",
        409}},
      {CollaborationErrorKind::IndependentReviewRevisionPending,
       {"revision_authorization",
        "审查任务的新修订尚未送达本运行；请沿此审查任务的修订授权／送达入口继续。", 409}},
      {CollaborationErrorKind::MemberAssignmentSourcePending,
       {"member_source_pending", "这份计划或修订的派工来源仍待恢复；任务和队列保留，来源绑定完成后才能继续。", 409}},
      {CollaborationErrorKind::ModelChoiceRefused,
       {"model_not_allowed", "所选模型或思考档不在为该助手开放的按任务选择范围内。", 409}},
      {CollaborationErrorKind::Busy, {"busy", "协作状态暂时繁忙，请重试原请求。", 503}},
      {CollaborationErrorKind::CorruptStore, {"storage_error", "无法读取或保存协作状态。", 500}},
      {CollaborationErrorKind::startup_closure_unconfirmed({7}), {"storage_error", "无法读取或保存协作状态。", 500}},
      {CollaborationErrorKind::BudgetUsageUnknown,
       {"budget_usage_unknown",
        "已有轮次的用量缺失或计数回退；请核对报告，或明确移除对应用量护栏。提高上限不会消除未知用量。", 403}},
      {CollaborationErrorKind::ExperimentLedgerCapacity,
       {"ledger_capacity", "台账连同旧值和来源历史已达到 64 KiB 正文或 100 项资料关系上限；原台账保留，请分开创建新台账。",
        422}},
      {CollaborationErrorKind::MaterialCommentReplyCapacity,
       {"material_comment_reply_capacity",
        "此讨论的回复容量已满，保留的 32 KiB 用于显式解决；原线程保留，可另开评论继续。", 422}},
  };
  for (const auto& row : rows) EXPECT_EQ(from_lab_error(row.kind), row.body) << row.kind.debug_text();
  for (std::size_t i = 0; i < CollaborationErrorKind::count; ++i) {
    const auto body = from_lab_error(static_cast<CollaborationErrorKind::Tag>(i));
    EXPECT_TRUE(kStatusesInUse.contains(body.status)) << i;
    EXPECT_FALSE(body.code.empty());
  }
}

TEST(ApiErrors, ApplicationKindsSplitTaskRefusals) {
  EXPECT_EQ(from_application_error(ApplicationError(TaskError::blank_text(vocab::TextField::Goal))).code,
            "invalid_requirements");
  EXPECT_EQ(from_application_error(ApplicationError(TaskError::Kind::MissingCriteria)).status, 422);
  EXPECT_EQ(from_application_error(ApplicationError(TaskError::Kind::StaleRevision)),
            (ApiErrorBody{"invalid_transition", "当前任务状态不允许此操作，请重新载入状态。", 409}));
  EXPECT_EQ(from_application_error(ApplicationError::NotFound),
            (ApiErrorBody{"not_found", "未找到此记录或接口。", 404}));
  EXPECT_EQ(from_application_error(ApplicationError::Busy),
            (ApiErrorBody{"busy", "状态暂时繁忙，请保留原请求并重试。", 503}));
  EXPECT_EQ(from_application_error(ApplicationError::BindingMismatch).status, 409);
  for (const auto kind : {ApplicationError::Forbidden, ApplicationError::PolicyDenied, ApplicationError::ProjectMismatch}) {
    EXPECT_EQ(from_application_error(kind), api_error::kForbidden);
  }
  for (const auto kind : {ApplicationError::UnsupportedSchema, ApplicationError::BackupFailed}) {
    EXPECT_EQ(from_application_error(kind), api_error::kStorageError);
  }
}

TEST(ApiErrors, PdfEvidenceFailures) {
  using pdf_evidence::PdfEvidenceError;
  EXPECT_EQ(from_pdf_evidence_error(PdfEvidenceError::LimitsUnavailable).status, 501);
  EXPECT_EQ(from_pdf_evidence_error(PdfEvidenceError::TimedOut).code, "pdf_timeout");
  EXPECT_EQ(from_pdf_evidence_error(PdfEvidenceError::TimedOut).status, 504);
  for (const auto kind : {PdfEvidenceError::Busy, PdfEvidenceError::HelperUnavailable, PdfEvidenceError::HelperProtocol,
                          PdfEvidenceError::HelperExited, PdfEvidenceError::CleanupFailed}) {
    EXPECT_EQ(from_pdf_evidence_error(kind).status, 503);
  }
  EXPECT_EQ(from_pdf_evidence_error(PdfEvidenceError::Unreadable).code, "material_content_unavailable");
  EXPECT_EQ(pdf_evidence::error_name(PdfEvidenceError::CleanupFailed), "cleanup_failed");
  EXPECT_EQ(pdf_evidence::error_from_name("source_changed"), PdfEvidenceError::SourceChanged);
}

// The service's own kinds answer with their fixed texts; the carried kinds
// with their families' answers.
TEST(ApiErrors, ServiceErrorsByKind) {
  struct Row {
    ServiceError error;
    ApiErrorBody body;
  };
  const std::vector<Row> rows{
      {ServiceError::InvalidRequest, api_error::kInvalidRequest},
      {ServiceError::NotFound, api_error::kNotFound},
      {ServiceError::Storage, api_error::kStorageError},
      {ServiceError::Busy, api_error::kBusy},
      {ServiceError::ServiceStopping, api_error::kServiceStopping},
      {ServiceError::ProjectNotOpen, {"invalid_transition", "请先打开此项目。", 409}},
      {ServiceError::PickerStopping, {"service_stopping", "服务正在退出，不能开始新的目录选择。", 409}},
      {ServiceError::PickerUnsupported,
       {"directory_picker_unsupported", "此平台暂不支持系统目录选择，请输入目录路径。", 409}},
      {ServiceError::PickerBusy, {"directory_picker_busy", "已有一个目录选择窗口，请先完成或取消该选择。", 409}},
      {ServiceError::ReadinessShutdownUnconfirmed,
       {"readiness_shutdown_unconfirmed", "临时检测会话仍有关闭待确认项，请重试退出核对。", 409}},
      {ServiceError::collaboration(CollaborationErrorKind::VersionConflict),
       from_lab_error(CollaborationErrorKind::VersionConflict)},
      {ServiceError::application(ApplicationError::NotFound), from_application_error(ApplicationError::NotFound)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.error.kind()));
    EXPECT_EQ(from_service_error(row.error), row.body);
  }
  for (std::size_t i = 0; i < ServiceError::kind_count; ++i) {
    const auto body = from_service_error(static_cast<ServiceError::Kind>(i));
    EXPECT_FALSE(body.code.empty()) << i;
    EXPECT_TRUE(kStatusesInUse.contains(body.status)) << i;
  }
}

TEST(ApiErrors, BodyIsOneCompactObject) {
  const auto response = api_error::into_response(api_error::kAuthenticationRequired);
  EXPECT_EQ(static_cast<int>(response.status), 401);
  EXPECT_EQ(response.headers["content-type"], "application/json");
  EXPECT_EQ(response.body, R"({"error":{"code":"authentication_required","message":"请使用本次启动链接中的连接密钥。"}})");
}

}  // namespace
}  // namespace korvelin::web::routes
