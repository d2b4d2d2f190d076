#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "korvelin-web/routes/directory_picker.hpp"
#include "korvelin-web/service/directory_picker.hpp"
#include "korvelin-web/service/folder_dialog.hpp"
#include "korvelin-web/tests/routes_test_support.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web::service::directory_picker {
namespace {

using testing::request_text;
using testing::TempDir;

server::Handler picker_handler(std::shared_ptr<DirectoryPicker> picker) {
  return testing::routes_handler([&](routes::RouteTable& table) { routes::add_directory_picker_routes(table, picker); });
}

// Puts a fake `zenity` first on PATH for the test's life. The script records
// its arguments, then prints what the test asks for and exits with its code.
class FakeZenity {
 public:
  FakeZenity(std::string_view output, int exit_code) {
    const auto script = dir_.path() / "zenity";
    testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_.path() / "args").native() +
                                    "'\nprintf '%s' '" + std::string(output) + "'\nexit " +
                                    std::to_string(exit_code) + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old = ::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (dir_.path().native() + ":" + old_path_).c_str(), 1);
  }
  ~FakeZenity() { ::setenv("PATH", old_path_.c_str(), 1); }
  std::string args() const { return testing::read_file(dir_.path() / "args"); }

 private:
  TempDir dir_;
  std::string old_path_;
};

// Polls the status route until the request leaves "pending" (deadline 10 s).
testing::Answer settled_answer(testing::ServedHandler& served, std::string_view id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    testing::RawClient client(served.port());
    auto answer = client.exchange(
        request_text("GET", "/api/v1/directory-picker/" + std::string(id), {"Host: " + served.host()}));
    if (answer.body().find(R"("state":"pending")") == std::string::npos ||
        std::chrono::steady_clock::now() > deadline) {
      return answer;
    }
    std::this_thread::yield();
  }
}

testing::Answer post(testing::ServedHandler& served, std::string_view body,
                     std::string_view content_type = "application/json") {
  testing::RawClient client(served.port());
  return client.exchange(request_text("POST", "/api/v1/directory-picker",
                                      {"Host: " + served.host(), "Content-Type: " + std::string(content_type)}, body));
}

constexpr std::string_view kInvalidBody = R"({"error":{"code":"invalid_request","message":"请求格式或字段不符合要求。"}})";

TEST(PickerRoutes, SystemDialogThroughZenity) {
  TempDir chosen;
  FakeZenity zenity(chosen.path().native(), 0);
  testing::ServedHandler served(picker_handler(create(nullptr, support::WatchedFlag{})));

  testing::RawClient client(served.port());
  auto answer = client.exchange(request_text("GET", "/api/v1/directory-picker", {"Host: " + served.host()}));
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), R"({"supported":true})");

  answer = post(served, R"({"request_id":"pick-1"})");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), R"({"request_id":"pick-1","state":"pending","directory":null,"message":null})");
  answer = settled_answer(served, "pick-1");
  EXPECT_EQ(answer.body(), R"({"request_id":"pick-1","state":"selected","directory":")" + chosen.path().native() +
                               R"(","message":null})");
  EXPECT_EQ(zenity.args(), "--file-selection\n--directory\n--title=选择目录 — Korvelin\n");
}

TEST(PickerRoutes, ZenityClosedWithoutAChoice) {
  FakeZenity zenity("", 1);
  testing::ServedHandler served(picker_handler(create(nullptr, support::WatchedFlag{})));
  ASSERT_EQ(post(served, R"(["pick-2"])").result_int(), 200);  // the array form starts the same pick
  EXPECT_EQ(settled_answer(served, "pick-2").body(),
            R"({"request_id":"pick-2","state":"cancelled","directory":null,"message":null})");
}

TEST(PickerRoutes, NoZenityNoDialog) {
  TempDir empty;
  const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (empty.path().native() + "::relative/bin").c_str(), 1);
  EXPECT_EQ(find_on_path("sh"), std::nullopt);  // neither an empty nor a relative entry is searched
  testing::ServedHandler served(picker_handler(create(nullptr, support::WatchedFlag{})));
  testing::RawClient client(served.port());
  const auto support = client.exchange(request_text("GET", "/api/v1/directory-picker", {"Host: " + served.host()}));
  const auto start = post(served, R"({"request_id":"x"})");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(support.body(), R"({"supported":false})");
  EXPECT_EQ(start.result_int(), 409);
  EXPECT_EQ(start.body(),
            R"({"error":{"code":"directory_picker_unsupported","message":"此平台暂不支持系统目录选择，请输入目录路径。"}})");
}

TEST(PickerRoutes, RefusedRequests) {
  FakeZenity zenity("", 1);
  testing::ServedHandler served(picker_handler(create(nullptr, support::WatchedFlag{})));
  struct Row {
    const char* what;
    std::string body;
    std::string content_type;
  };
  const Row rows[] = {
      {"another member", R"({"request_id":"a-1","x":1})", "application/json"},
      {"no request id", R"({})", "application/json"},
      {"a number", R"({"request_id":5})", "application/json"},
      {"an empty array", "[]", "application/json"},
      {"over 1,024 bytes", R"({"request_id":"a"})" + std::string(1'024, ' '), "application/json"},
      {"not JSON", "request_id=a", "application/x-www-form-urlencoded"},
      {"an id with a dot", R"({"request_id":"a.b"})", "application/json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto answer = post(served, row.body, row.content_type);
    EXPECT_EQ(answer.result_int(), 400);
    EXPECT_EQ(answer.body(), kInvalidBody);
  }
  testing::RawClient client(served.port());
  auto answer =
      client.exchange(request_text("GET", "/api/v1/directory-picker/never-started", {"Host: " + served.host()}));
  EXPECT_EQ(answer.result_int(), 404);
  EXPECT_EQ(answer.body(), R"({"error":{"code":"not_found","message":"未找到此记录或接口。"}})");
  answer = client.exchange(request_text("GET", "/api/v1/directory-picker/a%20b", {"Host: " + served.host()}));
  EXPECT_EQ(answer.result_int(), 400);
}

}  // namespace
}  // namespace korvelin::web::service::directory_picker
