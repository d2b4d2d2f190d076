// The lifecycle over a real service on 127.0.0.1: a shutdown over HTTP and
// an external stop, each with its journal lines, records and outcome.
#include "korvelin-web/launch/lifecycle.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <regex>
#include <sstream>

#include "korvelin-support/json/value.hpp"
#include "korvelin-web/launch/assembly.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;
using namespace korvelin::web::launch;

using namespace web::testing;
using namespace std::chrono_literals;

class LifecycleStop : public ::testing::Test {
 protected:
  LifecycleStop() {
    ::setenv("KORVELIN_WORKSPACE_LOCKS_DIR", (dir_.path() / "locks").c_str(), 1);
    config_.workspace = dir_.path() / "work";
    config_.private_state = dir_.path() / "state" / "proj";
    config_.project_id = "proj";
    config_.ready_file = config_.private_state / "ready.json";
    config_.port = 0;
    stdfs::create_directories(config_.workspace);
    stdfs::create_directories(config_.private_state);
    runtime_.start();
  }
  ~LifecycleStop() override { runtime_.stop(); }

  // Serves and starts the lifecycle; its result arrives through the future.
  void start() {
    auto service = launch::serve(runtime_, config_, {});
    ASSERT_TRUE(service) << service.error().receipt_message();
    port_ = service->port();
    token_ = service->launch_token();
    service_id_ = service->service_id();
    result_ = asio::co_spawn(runtime_.executor(), lifecycle::run(runtime_, std::move(*service), sender_.signal()),
                             asio::use_future);
  }

  Answer call(std::string_view method, std::string_view target, std::string_view body = {}) {
    RawClient client(port_);
    std::vector<std::string> lines{"Host: 127.0.0.1:" + std::to_string(port_), "Authorization: Bearer " + token_};
    if (!body.empty()) lines.push_back("Content-Type: application/json");
    return client.exchange(request_text(method, target, lines, body));
  }
  json::Value status() {
    auto answer = call("GET", "/api/v1/service");
    EXPECT_EQ(answer.result_int(), 200);
    return *json::parse_value(answer.body());
  }
  std::optional<LifecycleResult> outcome(std::chrono::seconds limit = 30s) {
    if (result_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }
  std::vector<json::Value> journal() const {
    std::istringstream lines(read_file(config_.private_state / "web-lifecycle.jsonl"));
    std::vector<json::Value> out;
    for (std::string line; std::getline(lines, line);) out.push_back(*json::parse_value(line));
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& line : journal()) out.push_back(line["event"].get<std::string>());
    return out;
  }

  TempDir dir_;
  LaunchConfig config_;
  server::Runtime runtime_{2, 16};
  ExternalStopSender sender_{runtime_.executor()};
  std::future<LifecycleResult> result_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string service_id_;
};

TEST_F(LifecycleStop, ShutdownOverHttpThenFinish) {
  start();
  const auto previewed = status();
  EXPECT_EQ(previewed["phase"], "running");
  ASSERT_EQ(previewed["projects"].size(), 1u);
  EXPECT_EQ(previewed["projects"][0]["project_id"], "proj");
  const std::string request = R"({"command_id":"cmd-1","service_id":")" + service_id_ +
                              R"(","expected_version":")" + previewed["version"].get<std::string>() +
                              R"(","project_ids":["proj"]})";
  auto accepted = call("POST", "/api/v1/service/shutdown", request);
  ASSERT_EQ(accepted.result_int(), 202) << accepted.body();
  EXPECT_EQ((*json::parse_value(accepted.body()))["phase"], "stopping");

  // Nothing open: the shutdown confirms at once.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (status()["phase"] != "ready_to_exit" && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(status()["phase"], "ready_to_exit");
  EXPECT_EQ(call("POST", "/api/v1/service/shutdown/cmd-1/finish", R"({"service_id":"x","acknowledge_unconfirmed":false})")
                .result_int(),
            409);
  auto finished = call("POST", "/api/v1/service/shutdown/cmd-1/finish",
                       R"({"service_id":")" + service_id_ + R"(","acknowledge_unconfirmed":false})");
  ASSERT_EQ(finished.result_int(), 202) << finished.body();

  auto result = outcome();
  ASSERT_TRUE(result) << "the lifecycle ends after the finish";
  EXPECT_TRUE(*result);
  EXPECT_EQ(events(), (std::vector<std::string>{"started", "candidate", "shutdown_accepted", "shutdown_confirmed",
                                                "finish_accepted", "listener_closing", "listener_closed"}));
  EXPECT_EQ(journal()[2]["command_id"], "cmd-1");
  EXPECT_EQ(journal()[6]["command_id"], nullptr);
  EXPECT_FALSE(stdfs::exists(*config_.ready_file));
  const auto record = *json::parse_value(read_file(config_.private_state / "web-last-shutdown.json"));
  EXPECT_EQ(record["command_id"], "cmd-1");
  EXPECT_TRUE(record["completed_at_ms"].is_number());
}

TEST_F(LifecycleStop, ExternalStopRecordsItsOwnShutdown) {
  start();
  EXPECT_EQ(status()["phase"], "running");
  sender_.send();
  auto result = outcome();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(events(), (std::vector<std::string>{"started", "candidate", "shutdown_confirmed", "listener_closing",
                                                "listener_closed"}));
  const auto record = *json::parse_value(read_file(config_.private_state / "web-last-shutdown.json"));
  EXPECT_TRUE(std::regex_match(record["command_id"].get<std::string>(), std::regex("external-stop-[0-9a-f]{32}")));
  EXPECT_EQ(record["attempts"], 1);
  // One closure, for the launch project's conversation, paused and confirmed.
  ASSERT_EQ(record["projects"].size(), 1u);
  EXPECT_EQ(record["projects"][0]["project_id"], "proj");
  EXPECT_EQ(record["projects"][0]["conversation_id"], "default");
  EXPECT_EQ(record["projects"][0]["paused"], true);
  EXPECT_EQ(record["projects"][0]["closure"], "confirmed");
  EXPECT_EQ(record["service_id"], service_id_);
  EXPECT_FALSE(stdfs::exists(*config_.ready_file));

  // The next start shows it as the last shutdown.
  sender_ = ExternalStopSender(runtime_.executor());
  start();
  EXPECT_EQ(status()["last_shutdown"], record);
  sender_.send();
  ASSERT_TRUE(outcome());
}

// A record that cannot be written still lets the service stop in order, with
// an unconfirmed outcome.
TEST_F(LifecycleStop, UnwritableRecordStillStopsInOrder) {
  start();
  stdfs::create_directory(config_.private_state / "web-last-shutdown.json");
  sender_.send();
  auto result = outcome();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind(), StartupError::NativeShutdownUnconfirmed);
  const auto lines = events();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "listener_closed");
  EXPECT_FALSE(stdfs::exists(*config_.ready_file));
}

}  // namespace
}  // namespace korvelin::web
