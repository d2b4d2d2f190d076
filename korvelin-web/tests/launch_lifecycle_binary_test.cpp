// The real korvelin-web program stopped through the shutdown protocol: it
// exits 0 only after a confirmed stop, with its journal complete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "korvelin-support/json/value.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web {
namespace {


using namespace std::chrono_literals;
using web::testing::Answer;
using web::testing::RawClient;
using web::testing::request_text;

class LifecycleBinary : public ::testing::Test {
 protected:
  LifecycleBinary() {
    workspace_ = dir_.path() / "ws";
    private_ = dir_.path() / "state" / "proj";
    std::filesystem::create_directories(workspace_);
    std::filesystem::create_directories(private_);
  }
  ~LifecycleBinary() override {
    if (pid_ > 0) korvelin::test::wait_child(pid_, 1ms);
  }

  // Starts the sidecar form and reads its port and token from the ready file.
  void start() {
    const auto ready = private_ / "ready.json";
    std::vector<std::string> args{KORVELIN_WEB_BINARY, "--workspace",  workspace_.string(), "--private-state",
                                  private_.string(),   "--project",    "proj",              "--port",
                                  "0",                 "--ready-file", ready.string()};
    const std::string locks = "KORVELIN_WORKSPACE_LOCKS_DIR=" + (dir_.path() / "locks").string();
    pid_ = korvelin::test::fork_child([&] {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::putenv(const_cast<char*>(locks.c_str()));
      ::freopen("/dev/null", "w", stdout);
      ::execv(KORVELIN_WEB_BINARY, argv.data());
      return 127;
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::smatch match;
    std::string text;
    static const std::regex url(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))");
    while (!std::regex_search(text = korvelin::test::get_file(ready), match, url)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no ready file";
    }
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
    token_ = match[2];
    service_id_ = (*json::parse_value(text))["service_id"].get<std::string>();
  }
  Answer call(std::string_view method, std::string_view target, std::string_view body = {}) {
    RawClient client(port_);
    return client.exchange(request_text(
        method, target,
        {"Host: 127.0.0.1:" + std::to_string(port_), "Authorization: Bearer " + token_, "Content-Type: application/json"},
        body));
  }

  korvelin::test::TempDir dir_;
  std::filesystem::path workspace_, private_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string token_, service_id_;
};

TEST_F(LifecycleBinary, ShutdownRequestAndFinishExitZero) {
  start();
  const auto status = *json::parse_value(call("GET", "/api/v1/service").body());
  auto accepted = call("POST", "/api/v1/service/shutdown",
                       R"({"command_id":"desktop-close-1","service_id":")" + service_id_ + R"(","expected_version":")" +
                           status["version"].get<std::string>() + R"(","project_ids":["proj"]})");
  ASSERT_EQ(accepted.result_int(), 202) << accepted.body();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((*json::parse_value(call("GET", "/api/v1/service").body()))["phase"] != "ready_to_exit") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  auto finished = call("POST", "/api/v1/service/shutdown/desktop-close-1/finish",
                       R"({"service_id":")" + service_id_ + R"(","acknowledge_unconfirmed":false})");
  ASSERT_EQ(finished.result_int(), 202) << finished.body();
  auto end = korvelin::test::wait_child(pid_, 30s);
  pid_ = -1;
  EXPECT_TRUE(end.exited_with(0));

  const auto journal = korvelin::test::get_file(private_ / "web-lifecycle.jsonl");
  EXPECT_NE(journal.find(R"("command_id":"desktop-close-1","event":"finish_accepted")"), std::string::npos);
  EXPECT_NE(journal.rfind(R"("event":"listener_closed")"), std::string::npos);
  EXPECT_EQ(journal.find(R"("event":"listener_closed")"), journal.rfind(R"("event":"listener_closed")"));
  EXPECT_FALSE(std::filesystem::exists(private_ / "ready.json"));
}

}  // namespace
}  // namespace korvelin::web
