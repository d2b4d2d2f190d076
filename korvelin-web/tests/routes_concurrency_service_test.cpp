#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "korvelin-web/tests/assembled_service.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;
using namespace korvelin::web::launch;

using ConcurrencyService = testing::AssembledService;

TEST_F(ConcurrencyService, ReadAndChangeThroughTheWholeService) {
  ASSERT_TRUE(start()) << failure_->receipt_message();
  auto answer = call("GET", "/api/v1/service/concurrency");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_TRUE(answer.body().ends_with(R"("version":"0"})")) << answer.body();
  EXPECT_EQ(answer["x-content-type-options"], "nosniff");

  answer = call("PUT", "/api/v1/service/concurrency",
                R"({"command_id":"c1","expected_version":"0","limits":{"runtime_limits":{"codex":2}}})");
  EXPECT_EQ(answer.result_int(), 200) << answer.body();
  EXPECT_TRUE(answer.body().ends_with(R"("version":"1"})")) << answer.body();
  EXPECT_TRUE(std::filesystem::exists(config_.private_state / "concurrency.json"));

  // Bad input never reaches the settings.
  EXPECT_EQ(call("PUT", "/api/v1/service/concurrency", "{").result_int(), 400);
  EXPECT_EQ(call("PUT", "/api/v1/service/concurrency", std::string(131'073, ' ')).result_int(), 400);
  EXPECT_EQ(call("DELETE", "/api/v1/service/concurrency").result_int(), 405);
  EXPECT_TRUE(call("GET", "/api/v1/service/concurrency").body().ends_with(R"("version":"1"})"));
}

TEST_F(ConcurrencyService, AnUnsafeSettingsFileStopsTheStart) {
  std::filesystem::create_directory(config_.private_state / "concurrency.json");
  ASSERT_FALSE(start());
  EXPECT_EQ(failure_->code(), "storage_error");
  EXPECT_EQ(failure_->receipt_message(), "无法读取或保存状态，请检查服务后重试。");
}

TEST_F(ConcurrencyService, KeptSettingsAreLoadedAtStart) {
  testing::write_file(config_.private_state / "concurrency.json",
                      R"({"version":7,"limits":{"max_live_processes":3},"commands":{}})");
  ASSERT_TRUE(start()) << failure_->receipt_message();
  const auto answer = call("GET", "/api/v1/service/concurrency");
  EXPECT_NE(answer.body().find(R"("max_live_processes":3)"), std::string::npos) << answer.body();
  EXPECT_TRUE(answer.body().ends_with(R"("version":"7"})"));
}

}  // namespace
}  // namespace korvelin::web
