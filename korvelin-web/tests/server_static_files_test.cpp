// The workbench files over real HTTP, behind the guard layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include "korvelin-web/server/security.hpp"
#include "korvelin-web/server/static_files.hpp"
#include "server_test_support.hpp"

namespace korvelin::web::server::static_files {
namespace {

using namespace web::testing;

class StaticFiles : public ::testing::Test {
 protected:
  StaticFiles() {
    web_ = dir_.path() / "web";
    write_file(web_ / "index.html", "<!doctype html>");
    write_file(web_ / "app.JS", "console.log(1)");
    write_file(web_ / "data.unknownext", "x");
    write_file(web_ / ".hidden", "h");
    write_file(web_ / "docs" / "index.html", "docs");
    stdfs::create_directories(web_ / "empty");
    write_file(dir_.path() / "secret.txt", "secret");
    stdfs::create_symlink(dir_.path() / "secret.txt", web_ / "leak.txt");
    write_file(web_ / "linked.txt", "two names");
    stdfs::create_hard_link(web_ / "linked.txt", dir_.path() / "other-name.txt");
  }
  Answer get(std::string_view target, std::vector<std::string> extra = {}, std::string_view method = "GET") {
    RawClient client(served_->port());
    std::vector<std::string> lines{"Host: " + served_->host()};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return client.exchange(request_text(method, target, lines), method == "HEAD");
  }

  void SetUp() override {
    inner_handler_ = router(web_, pool_).into_handler();
    // The gate needs the bound port, known once the listener exists.
    served_ = std::make_unique<ServedHandler>([this](Request& request) -> asio::awaitable<Response> {
      const auto guard =
          security::guard_layer(security::SecurityState::for_port(served_->port(), std::string(64, '0')));
      co_return co_await guard(request, inner_handler_);
    });
  }

  TempDir dir_;
  stdfs::path web_;
  exec::BlockingPool pool_{4};
  Handler inner_handler_;
  std::unique_ptr<ServedHandler> served_;
};

TEST_F(StaticFiles, ServesFilesWithTheirTypesAndTheSecurityHeaders) {
  auto answer = get("/");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), "<!doctype html>");
  EXPECT_EQ(answer["content-type"], "text/html");
  EXPECT_EQ(answer["content-length"], "15");
  EXPECT_FALSE(answer["last-modified"].empty());
  EXPECT_EQ(answer["cache-control"], "no-store");
  EXPECT_EQ(answer["content-security-policy"], security::kContentSecurityPolicy);

  EXPECT_EQ(get("/app.JS")["content-type"], "text/javascript");
  EXPECT_EQ(get("/data.unknownext")["content-type"], "application/octet-stream");
  EXPECT_EQ(get("/.hidden")["content-type"], "application/octet-stream");
  // Conditional requests are not honoured: the whole file, 200.
  answer = get("/index.html", {"If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT", "Range: bytes=0-1"});
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), "<!doctype html>");

  answer = get("/index.html", {}, "HEAD");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer["content-length"], "15");
  EXPECT_TRUE(answer.body().empty());
}

TEST_F(StaticFiles, DirectoriesAndRedirects) {
  auto answer = get("/docs");
  EXPECT_EQ(answer.result_int(), 307);
  EXPECT_EQ(answer["location"], "/docs/");
  answer = get("/docs?a=1&b");
  EXPECT_EQ(answer["location"], "/docs/?a=1&b");
  EXPECT_EQ(get("/docs/").body(), "docs");
  EXPECT_EQ(get("/empty").result_int(), 404);
  EXPECT_EQ(get("/empty/").result_int(), 404);
}

TEST_F(StaticFiles, ARedirectNeverNamesAnotherHost) {
  // Written as a location, "//docs/" would be the host "docs".
  for (const char* target : {"//docs", "//docs?a=1", "///docs"}) {
    const auto answer = get(target);
    EXPECT_EQ(answer.result_int(), 404) << target;
    EXPECT_EQ(answer.count(http::field::location), 0u) << target;
  }
  // A slash spelt as an escape stays a path of this origin.
  EXPECT_EQ(get("/%2Fdocs")["location"], "/%2Fdocs/");
  EXPECT_EQ(get("//docs/").body(), "docs");
}

TEST_F(StaticFiles, RefusalsAreOneQuiet404) {
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/docs/%2E/index.html", "/a%5cb", "/a\\b",
                             "/c:/x", "/x%00y", "/%ff", "/leak.txt", "/linked.txt", "/missing"}) {
    const auto answer = get(target);
    EXPECT_EQ(answer.result_int(), 404) << target;
    EXPECT_EQ(answer.body(), R"({"error":{"code":"not_found","message":"未找到此记录或接口。"}})") << target;
    EXPECT_EQ(answer["cache-control"], "no-store") << target;
  }
}

TEST_F(StaticFiles, OtherMethods) {
  auto answer = get("/index.html", {"Content-Length: 0"}, "POST");
  EXPECT_EQ(answer.result_int(), 405);
  EXPECT_EQ(answer["allow"], "GET,HEAD");
  EXPECT_EQ(get("/missing", {"Content-Length: 0"}, "POST").result_int(), 404);
}

TEST_F(StaticFiles, LargestFileServedIs64MiB) {
  const auto big = web_ / "big.bin";
  { std::ofstream(big).close(); }
  stdfs::resize_file(big, kLargestFile);
  auto answer = get("/big.bin", {}, "HEAD");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer["content-length"], std::to_string(kLargestFile));
  answer = get("/big.bin");
  EXPECT_EQ(answer.body().size(), kLargestFile);
  stdfs::resize_file(big, kLargestFile + 1);
  EXPECT_EQ(get("/big.bin").result_int(), 404);
}

TEST(StaticPaths, RequestPathAndContentType) {
  EXPECT_EQ(request_path("/"), "");
  EXPECT_EQ(request_path("//a/b%20c"), "a/b c");
  EXPECT_EQ(request_path("/a/%2e%2E/b"), std::nullopt);
  EXPECT_EQ(request_path("/a/%zz"), "a/%zz");
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"a.woff2", "font/woff2"},  {"a.MJS", "application/javascript"}, {"a.", "application/octet-stream"},
           {".js", "application/octet-stream"}, {"a.b.css", "text/css"}, {"noext", "application/octet-stream"}}) {
    EXPECT_EQ(content_type(name), type) << name;
  }
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(-1), std::nullopt);
  EXPECT_EQ(http_date(253'402'300'800), std::nullopt);
}

}  // namespace
}  // namespace korvelin::web::server::static_files
