// The launch project through the real korvelin-web program: its default
// conversation is opened at the start with both stores in the private state
// directory, a conversation state that cannot be read stops the start with
// a receipt, and once running the project is in the service's scope: the
// status lists it, a shutdown must name it, and both a shutdown and an
// external stop pause it and record its closure.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/value.hpp"
#include "korvelin-support/sqlite/connection.hpp"
#include "korvelin-web/tests/program_test_support.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::Program;

// One query's single integer on a store the program left behind.
std::int64_t query_int(const stdfs::path& file, const std::string& sql) {
  support::sqlite::OpenOptions options;
  options.flags = support::sqlite::OpenFlags::ReadOnly;
  options.busy_timeout = std::chrono::seconds(5);
  auto connection = support::sqlite::Connection::open(file.string(), options);
  EXPECT_TRUE(connection.has_value()) << file;
  if (!connection) return -1;
  auto row = connection->query_one<std::int64_t>(sql);
  EXPECT_TRUE(row.has_value()) << sql;
  return row ? *row : -1;
}

class LaunchProject : public ::testing::Test {
 protected:
  // Starts the sidecar form with a ready file and waits for the file (the
  // launch project opens after it is published: ask the service before
  // reading the stores).
  void start() {
    program_.emplace(dirs_.sidecar({"--port", "0", "--ready-file", ready().string()}), KORVELIN_WEB_BINARY,
                     dirs_.root(), dirs_.env());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!stdfs::exists(ready())) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << program_->err();
      std::this_thread::sleep_for(10ms);
    }
    link_ = testing::read_ready_link(ready());
  }
  stdfs::path ready() const { return dirs_.private_dir() / "ready.json"; }
  stdfs::path store(std::string_view name) const { return dirs_.private_dir() / name; }

  web::testing::Answer call(std::string_view method, std::string_view target, std::string_view body = {}) {
    web::testing::RawClient client(link_.port);
    std::vector<std::string> lines{"Host: 127.0.0.1:" + std::to_string(link_.port),
                                   "Authorization: Bearer " + link_.token};
    if (!body.empty()) lines.push_back("Content-Type: application/json");
    return client.exchange(web::testing::request_text(method, target, std::move(lines), body));
  }
  json::Value status() { return *json::parse_value(call("GET", "/api/v1/service").body()); }
  json::Value last_shutdown() {
    return *json::parse_value(testing::file_text(dirs_.private_dir() / "web-last-shutdown.json"));
  }
  // The closure recorded for the launch conversation, which must be the only one.
  void expect_one_paused_closure(const json::Value& record) {
    ASSERT_EQ(record["projects"].size(), 1u) << record.dump();
    const auto& closure = record["projects"][0];
    EXPECT_EQ(closure["project_id"], "proj");
    EXPECT_EQ(closure["conversation_id"], "default");
    EXPECT_EQ(closure["paused"], true);
    EXPECT_EQ(closure["closure"], "confirmed");
  }
  std::int64_t paused_for_shutdown() {
    return query_int(store("collaboration.sqlite"),
                     "SELECT json_extract(state,'$.paused_for_shutdown') FROM lab_state WHERE singleton=1");
  }

  testing::SidecarDirs dirs_;
  std::optional<Program> program_;
  testing::ReadyLink link_;
};

TEST_F(LaunchProject, AFreshStartCreatesBothStoresAndAStopPausesTheConversation) {
  start();
  const auto running = status();
  // Both stores exist at their versions once the service answers, and no
  // command has run yet.
  EXPECT_EQ(query_int(store("lab.sqlite"), "PRAGMA user_version"), 12);
  EXPECT_EQ(query_int(store("collaboration.sqlite"), "PRAGMA user_version"), 15);
  EXPECT_EQ(query_int(store("collaboration.sqlite"), "SELECT count(*) FROM lab_commands"), 0);
  ASSERT_EQ(running["projects"].size(), 1u) << running.dump();
  EXPECT_EQ(running["projects"][0]["project_id"], "proj");
  EXPECT_EQ(running["projects"][0]["conversation_id"], "default");
  EXPECT_EQ(running["projects"][0]["conversation_name"], "主要对话");
  EXPECT_EQ(running["projects"][0]["name"], "ws");
  EXPECT_EQ(running["projects"][0]["control"], "active");

  program_->signal(SIGTERM);
  ASSERT_EQ(program_->wait(), 0) << program_->err();
  // The external stop paused the conversation for the shutdown: its one
  // command is the pause.
  EXPECT_EQ(query_int(store("collaboration.sqlite"),
                      "SELECT count(*) FROM lab_commands WHERE id LIKE 'service-pause-%'"),
            1);
  EXPECT_EQ(query_int(store("collaboration.sqlite"), "SELECT count(*) FROM lab_commands"), 1);
  EXPECT_EQ(paused_for_shutdown(), 1);
  const auto record = last_shutdown();
  EXPECT_TRUE(record["command_id"].get<std::string>().starts_with("external-stop-")) << record.dump();
  expect_one_paused_closure(record);
}

TEST_F(LaunchProject, AShutdownMustNameTheLaunchProject) {
  start();
  const auto preview = status();
  ASSERT_EQ(preview["projects"].size(), 1u);
  const std::string service_id = preview["service_id"].get<std::string>();
  const std::string version = preview["version"].get<std::string>();
  auto stale = call("POST", "/api/v1/service/shutdown",
                    R"({"command_id":"close-1","service_id":")" + service_id + R"(","expected_version":")" + version +
                        R"(","project_ids":[]})");
  EXPECT_EQ(stale.result_int(), 409) << stale.body();
  auto accepted = call("POST", "/api/v1/service/shutdown",
                       R"({"command_id":"close-1","service_id":")" + service_id + R"(","expected_version":")" +
                           version + R"(","project_ids":["proj"]})");
  ASSERT_EQ(accepted.result_int(), 202) << accepted.body();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (status()["phase"] != "ready_to_exit") ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  expect_one_paused_closure(last_shutdown());
  auto finished = call("POST", "/api/v1/service/shutdown/close-1/finish",
                       R"({"service_id":")" + service_id + R"(","acknowledge_unconfirmed":false})");
  ASSERT_EQ(finished.result_int(), 202) << finished.body();
  EXPECT_EQ(program_->wait(), 0) << program_->err();
  EXPECT_EQ(paused_for_shutdown(), 1);
}

TEST_F(LaunchProject, AConversationStateThatCannotBeReadStopsTheStart) {
  start();
  // The stop signals are watched once the service answers.
  ASSERT_EQ(status()["projects"].size(), 1u);
  program_->signal(SIGTERM);
  ASSERT_EQ(program_->wait(), 0) << program_->err();
  {
    auto connection = support::sqlite::Connection::open(store("collaboration.sqlite").string(), {});
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(connection->execute("UPDATE lab_state SET state='{' WHERE singleton=1").has_value());
  }
  stdfs::remove(ready());
  Program again(dirs_.sidecar({"--port", "0", "--ready-file", ready().string()}), KORVELIN_WEB_BINARY, dirs_.root(),
                dirs_.env());
  EXPECT_EQ(again.wait(), 1);
  EXPECT_EQ(again.out(), "");
  EXPECT_TRUE(again.err().starts_with("Korvelin: ")) << again.err();
  EXPECT_EQ(std::count(again.err().begin(), again.err().end(), '\n'), 1) << again.err();
  EXPECT_FALSE(stdfs::exists(ready()));
  const auto receipt = json::parse_value(testing::file_text(dirs_.private_dir() / "ready.json.startup-error.json"));
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ((*receipt)["error"]["code"], "storage_error");
}

}  // namespace
}  // namespace korvelin::web
