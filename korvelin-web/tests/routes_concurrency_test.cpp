#include <gtest/gtest.h>

#include <string>

#include "korvelin-support/json/value.hpp"
#include "korvelin-web/routes/concurrency.hpp"
#include "korvelin-web/service/concurrency.hpp"
#include "korvelin-web/tests/routes_test_support.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web::service::concurrency {
namespace {

using testing::request_text;
using testing::TempDir;

constexpr std::string_view kPath = "/api/v1/service/concurrency";

class ConcurrencyRoutes : public ::testing::Test {
 protected:
  ConcurrencyRoutes()
      : settings_(*load_settings(dir_.path())),
        served_(testing::routes_handler(
            [this](routes::RouteTable& table) { routes::add_concurrency_routes(table, settings_); }, blocking_)) {}

  testing::Answer put(std::string_view body, std::string_view content_type = "application/json") {
    testing::RawClient client(served_.port());
    return client.exchange(request_text("PUT", kPath, {"Host: " + served_.host(), "Content-Type: " + std::string(content_type)}, body));
  }
  testing::Answer get() {
    testing::RawClient client(served_.port());
    return client.exchange(request_text("GET", kPath, {"Host: " + served_.host()}));
  }

  TempDir dir_;
  exec::BlockingPool blocking_{4};
  std::shared_ptr<ConcurrencySettings> settings_;
  testing::ServedHandler served_;
};

constexpr std::string_view kInvalidBody = R"({"error":{"code":"invalid_request","message":"请求格式或字段不符合要求。"}})";

TEST_F(ConcurrencyRoutes, ReadAndChange) {
  auto answer = get();
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer[boost::beast::http::field::content_type], "application/json");
  EXPECT_TRUE(answer.body().starts_with(R"({"usage":{"instances":[],"limits":)")) << answer.body();
  EXPECT_TRUE(answer.body().ends_with(R"("version":"0"})")) << answer.body();

  answer = put(R"({"limits":{"max_live_processes":4},"expected_version":"0","command_id":"first"})");
  EXPECT_EQ(answer.result_int(), 200) << answer.body();
  EXPECT_TRUE(answer.body().ends_with(R"("version":"1"})")) << answer.body();
  // The array form in declared order is the same change.
  answer = put(R"(["first","0",{"max_live_processes":4}])", "application/json; charset=utf-8");
  EXPECT_EQ(answer.result_int(), 200) << answer.body();

  answer = put(R"({"command_id":"second","expected_version":"0","limits":{}})");
  EXPECT_EQ(answer.result_int(), 409);
  EXPECT_EQ(answer.body(), R"({"error":{"code":"version_conflict","message":"项目状态已更新，请重新载入核对。"}})");
}

TEST_F(ConcurrencyRoutes, RefusedBodiesAnswerInvalidRequest) {
  const std::string oversized = R"({"command_id":"c","expected_version":"0","limits":{}})" + std::string(131'072, ' ');
  struct Row {
    const char* what;
    std::string body;
    std::string content_type;
  };
  const Row rows[] = {
      {"not declared as JSON", R"({"command_id":"c","expected_version":"0","limits":{}})", "text/plain"},
      {"malformed JSON", R"({"command_id":)", "application/json"},
      {"empty body", "", "application/json"},
      {"the pricing route's member name", R"({"command_id":"c","expected_version":"0","configuration":{}})",
       "application/json"},
      {"a version as a number", R"({"command_id":"c","expected_version":0,"limits":{}})", "application/json"},
      {"a member twice", R"({"command_id":"c","command_id":"c","expected_version":"0","limits":{}})",
       "application/json"},
      {"trailing text", R"({"command_id":"c","expected_version":"0","limits":{}} x)", "application/json"},
      {"over the body limit", oversized, "application/json"},
      {"a version with a leading zero", R"({"command_id":"c","expected_version":"00","limits":{}})",
       "application/json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto answer = put(row.body, row.content_type);
    EXPECT_EQ(answer.result_int(), 400);
    EXPECT_EQ(answer.body(), kInvalidBody);
  }
  EXPECT_TRUE(get().body().ends_with(R"("version":"0"})"));
}

}  // namespace
}  // namespace korvelin::web::service::concurrency
