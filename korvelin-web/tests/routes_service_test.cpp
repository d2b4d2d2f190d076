// The service routes on a real service: status and build answers, and the
// refusals of the shutdown routes' bodies.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/value.hpp"
#include "korvelin-web/launch/assembly.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/tests/assembled_service.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;
using namespace korvelin::web::launch;

using namespace web::testing;

constexpr std::string_view kInvalidBody = R"({"error":{"code":"invalid_request","message":"请求格式或字段不符合要求。"}})";

class ServiceRoutes : public AssembledService {
 protected:
  void start() { ASSERT_TRUE(AssembledService::start()) << failure_->receipt_message(); }
  Answer call(std::string_view method, std::string_view target, std::string_view body = {},
              std::vector<std::string> extra = {"Content-Type: application/json"}) {
    RawClient client(service_->port());
    std::vector<std::string> lines{"Host: 127.0.0.1:" + std::to_string(service_->port()),
                                   "Authorization: Bearer " + service_->launch_token()};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return client.exchange(request_text(method, target, lines, body));
  }
  json::Value status() { return *json::parse_value(call("GET", "/api/v1/service").body()); }
};

TEST_F(ServiceRoutes, StatusAndBuild) {
  start();
  auto answer = call("GET", "/api/v1/service");
  ASSERT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer[http::field::content_type], "application/json");
  const std::string prefix = R"({"service_id":")" + service_->service_id() + R"(","project_id":"proj","workspace":")" +
                             stdfs::canonical(config_.workspace).native() + R"(","version":")";
  EXPECT_EQ(answer.body().substr(0, prefix.size()), prefix);
  const auto first = *json::parse_value(answer.body());
  EXPECT_EQ(first["phase"], "running");
  EXPECT_EQ(first["shutdown"], nullptr);
  EXPECT_EQ(first["last_shutdown"], nullptr);
  // The launch project's default conversation is open from the start.
  ASSERT_EQ(first["projects"].size(), 1u);
  EXPECT_EQ(first["projects"][0]["project_id"], "proj");
  EXPECT_EQ(first["projects"][0]["conversation_id"], "default");
  EXPECT_EQ(first.size(), 12u);
  EXPECT_EQ(status()["version"], first["version"]) << "two previews without a change";

  EXPECT_EQ(call("GET", "/api/v1/service/build").body(),
            R"({"backend_version":"0.2.13","capabilities":{"desktop_cors":true,"has_web_dir":false,)"
            R"("unified_events":true},"schema_version":1,"service_id":")" +
                service_->service_id() + R"("})");
}

// Outside "running" the status is answered from the stored status at once,
// even while a shutdown decision holds the operations lock.
TEST_F(ServiceRoutes, StatusWhileStoppingDoesNotWaitForTheLock) {
  start();
  auto& state = *service_->service_state();
  {
    auto locked = state.lock();
    ASSERT_TRUE(locked);
    ASSERT_TRUE(service_state::change_phase(**locked, ServicePhase::Stopping));
  }
  auto held = state.operations_lock().lock_exclusive();
  auto answer = call("GET", "/api/v1/service");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ((*json::parse_value(answer.body()))["phase"], "stopping");
}

TEST_F(ServiceRoutes, BuildShowsTheWebDirectory) {
  config_.web_dir = dir_.path() / "web";
  write_file(config_.web_dir / "index.html", "<html></html>");
  start();
  EXPECT_NE(call("GET", "/api/v1/service/build").body().find(R"("has_web_dir":true)"), std::string::npos);
}

// Every refused body answers the one 400 and changes nothing.
TEST_F(ServiceRoutes, RefusedShutdownBodies) {
  start();
  const std::string good = R"({"command_id":"c","service_id":")" + service_->service_id() +
                           R"(","expected_version":"1","project_ids":[]})";
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    std::vector<std::string> headers;
  };
  const std::vector<std::string> json_type{"Content-Type: application/json"};
  const Case cases[] = {
      {"no content type", "/api/v1/service/shutdown", good, {}},
      {"text content type", "/api/v1/service/shutdown", good, {"Content-Type: text/plain"}},
      {"malformed JSON", "/api/v1/service/shutdown", R"({"command_id":)", json_type},
      {"text after the record", "/api/v1/service/shutdown", good + " {}", json_type},
      {"a fifth member", "/api/v1/service/shutdown", good.substr(0, good.size() - 1) + R"(,"force":true})", json_type},
      {"version as a number", "/api/v1/service/shutdown",
       R"({"command_id":"c","service_id":"s","expected_version":1,"project_ids":[]})", json_type},
      {"over 128 KiB", "/api/v1/service/shutdown",
       R"({"command_id":"c","service_id":"s","expected_version":"1","project_ids":[")" + std::string(131'072, 'p') +
           R"("]})",
       json_type},
      {"finish without acknowledgement", "/api/v1/service/shutdown/c/finish", R"({"service_id":"s"})", json_type},
      {"retry with an unknown member", "/api/v1/service/shutdown/c/retry", R"({"service_id":"s","x":1})", json_type},
  };
  for (const Case& c : cases) {
    auto answer = call("POST", c.target, c.body, c.headers);
    EXPECT_EQ(answer.result_int(), 400) << c.name;
    EXPECT_EQ(answer.body(), kInvalidBody) << c.name;
  }
  EXPECT_EQ(status()["phase"], "running");

  auto early_finish = call("POST", "/api/v1/service/shutdown/c/finish",
                           R"({"service_id":")" + service_->service_id() + R"(","acknowledge_unconfirmed":false})");
  EXPECT_EQ(early_finish.result_int(), 409);
  EXPECT_EQ(early_finish.body(), R"({"error":{"code":"shutdown_not_ready","message":"请先提交退出请求。"}})");
}

}  // namespace
}  // namespace korvelin::web
