// The classes and messages of native failure codes, and the once-per-class
// notices of one session.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "korvelin-collaboration/native_failure/native_failure.hpp"

namespace korvelin::collab::native_failure {
namespace {

constexpr std::string_view kStartupFailed = "原生 Agent 未能完成启动或握手；请检查本机配置后重试。";
constexpr std::string_view kChannelUncertain = "原生通道的身份或协议状态待核对；请停止并核对原进程。";

TEST(NativeFailureTest, ClassifiesWholeCodesOnly) {
  struct Case {
    std::string_view code;
    std::uint8_t klass;
  };
  const Case cases[] = {
      {"acp_auth_required", 0},
      {"antigravity_auth_method_unavailable", 0},
      {"acp_resume_transient_failure", 8},
      {"acp_resume_failed", 5},
      {"acp_resume_unconfirmed", 6},
      {"acp_resume_not_found", 7},
      {"acp_resume_unsupported", 12},
      {"native_resume_startup_closed", 5},
      {"native_startup_closed", 1},
      {"native_startup_closure_unconfirmed", 16},
      {"native_pinned_resources_unconfirmed", 25},
      {"acp_resume_something_new", kUnknownClass},
      {"acp_load_other", kUnknownClass},
      {"ACP_AUTH_REQUIRED", kUnknownClass},
      {"codex_turn_start_rejected", kUnknownClass},
      {"", kUnknownClass},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.code), c.klass) << c.code;
}

TEST(NativeFailureTest, UnknownCodesGetTheStartupMessage) {
  EXPECT_EQ(user_message(""), kStartupFailed);
  EXPECT_EQ(user_message("codex_turn_start_rejected"), kStartupFailed);
  EXPECT_EQ(user_message("NATIVE_STARTUP_CLOSED"), kStartupFailed);
  EXPECT_EQ(user_message("acp_protocol_error"), kChannelUncertain);
  EXPECT_EQ(user_message("acp_antigravity_version_unsupported"),
            "Antigravity CLI 版本低于 1.5.1。请按 Agent 目录中的官方安装指引升级后重新检测。");
}

TEST(NativeFailureTest, NoticesEachClassOncePerKey) {
  NativeFailureNotices notices;
  EXPECT_EQ(notice_once(notices, "s1", "acp_protocol_error"), kChannelUncertain);
  EXPECT_EQ(notice_once(notices, "s1", "acp_protocol_error"), std::nullopt);
  EXPECT_EQ(notice_once(notices, "s1", "pi_tool_malformed"), std::nullopt);
  EXPECT_EQ(notices.reports, 3u);
  EXPECT_EQ(notice_once(notices, "s2", "pi_tool_malformed"), kChannelUncertain);
  EXPECT_EQ(notices.reports, 1u);
  EXPECT_EQ(notice_once(notices, std::nullopt, "pi_tool_malformed"), kChannelUncertain);
  EXPECT_EQ(notice_once(notices, std::nullopt, "codex_unknown"), std::nullopt);
  EXPECT_EQ(notice_once(notices, std::nullopt, "codex_unknown"), std::nullopt);
  EXPECT_EQ(notices.reports, 3u);
}

}  // namespace
}  // namespace korvelin::collab::native_failure
