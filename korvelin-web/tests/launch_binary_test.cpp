// The real korvelin-web program, started as a child: its modes, texts and
// exit codes, the sidecar launch with its ready file, the stops, and the
// start-up receipt after a failed launch.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korvelin-web/launch/backup_cli.hpp"
#include "korvelin-web/launch/cli.hpp"
#include "korvelin-web/tests/program_test_support.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::launch;

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::Program;
using testing::ReadyLink;
using testing::read_ready_link;
using testing::file_text;

const std::string kUsage =
    "Korvelin: use --workspace ABS --private-state ABS --project ID [--web-dir ABS] [--port 3847] [--ready-file ABS] "
    "[--parent-stdin] [--agent-config-root ABS]\n";

// One HTTP/1.1 exchange on a fresh connection; gives the whole answer.
std::string http(std::uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

std::string get(std::uint16_t port, const std::string& path, const std::string& token) {
  return http(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n");
}

class Binary : public ::testing::Test {
 protected:
  std::vector<std::string> sidecar(std::vector<std::string> extra) const { return dirs_.sidecar(std::move(extra)); }

  testing::SidecarDirs dirs_;
  const stdfs::path& root_ = dirs_.root();
  const stdfs::path& workspace_ = dirs_.workspace();
  const stdfs::path& private_ = dirs_.private_dir();
  const std::vector<std::string>& env_ = dirs_.env();
};

TEST_F(Binary, HelpVersionAndUsage) {
  struct Row { std::vector<std::string> args; std::string argv0; int code; std::string out; std::string err; };
  const std::string help(cli::help_text()), version(cli::version_text());
  for (const Row& row : std::vector<Row>{
           {{"--help"}, KORVELIN_WEB_BINARY, 0, help, ""},
           {{"-h", "--bogus"}, KORVELIN_WEB_BINARY, 0, help, ""},
           {{"-V"}, KORVELIN_WEB_BINARY, 0, version, ""},
           {{"--version"}, KORVELIN_WEB_BINARY, 0, version, ""},
           {{"serve", "--port", "1", "--help"}, KORVELIN_WEB_BINARY, 0, help, ""},
           {{"--version"}, "/usr/bin/korvelin", 0, version, ""},
           {{}, KORVELIN_WEB_BINARY, 1, "", kUsage},
           {{"--workspace", "/w", "/dir", "--help"}, KORVELIN_WEB_BINARY, 1, "", kUsage},
           {{"--pdf-text-helper-v1", "x"}, KORVELIN_WEB_BINARY, 1, "", ""},
           {{"serve", "--bogus"}, KORVELIN_WEB_BINARY, 1, "",
            "Korvelin: unknown option: --bogus (run with --help for usage)\n"},
           {{"--port", "65536"}, "KORVELIN.EXE", 1, "", "Korvelin: invalid --port value '65536' (expected 0..=65535)\n"},
           {{"backup", "-h"}, KORVELIN_WEB_BINARY, 0, std::string(backup_cli::help_text()), ""},
           {{"backup"}, KORVELIN_WEB_BINARY, 1, "",
            "{\"code\":\"invalid_request\",\"message\":\"请求格式或字段不符合要求。\"}\n" +
                std::string(backup_cli::usage_line())},
           {{"--local-backup"}, KORVELIN_WEB_BINARY, 1, "",
            "{\"code\":\"invalid_request\",\"message\":\"请求格式或字段不符合要求。\"}\n" +
                std::string(backup_cli::usage_line())},
       }) {
    Program program(row.args, row.argv0, root_, env_);
    EXPECT_EQ(program.wait(), row.code) << ::testing::PrintToString(row.args);
    EXPECT_EQ(program.out(), row.out) << ::testing::PrintToString(row.args);
    EXPECT_EQ(program.err(), row.err) << ::testing::PrintToString(row.args);
  }
}

TEST_F(Binary, SidecarLaunchServesAndStopsWhenStdinCloses) {
  const auto ready = private_ / "web-ready-test.json";
  Program program(sidecar({"--port", "0", "--ready-file", ready.string(), "--parent-stdin"}), KORVELIN_WEB_BINARY,
                  root_, env_);
  ASSERT_TRUE(program.wait_for_output([](const std::string& out) { return out.find('\n') != std::string::npos; }))
      << program.err();
  // The announcement follows the ready file.
  ASSERT_TRUE(stdfs::exists(ready));
  const ReadyLink link = read_ready_link(ready);
  EXPECT_EQ(program.out(), "Korvelin listening on 127.0.0.1:" + std::to_string(link.port) +
                               ". Launch link saved to the private ready-file.\n");
  EXPECT_EQ(link.token.size(), 64u);
  EXPECT_EQ(program.out().find(link.token), std::string::npos);

  const std::string build = get(link.port, "/api/v1/service/build", link.token);
  EXPECT_TRUE(build.starts_with("HTTP/1.1 200")) << build;
  EXPECT_TRUE(get(link.port, "/api/v1/service/build", std::string(64, '0')).starts_with("HTTP/1.1 401"));

  program.close_stdin();
  EXPECT_EQ(program.wait(), 0) << program.err();
  EXPECT_EQ(program.err(), "");
  EXPECT_FALSE(stdfs::exists(ready));
}

TEST_F(Binary, StandardInputAlreadyAtItsEndStopsRightAfterTheStart) {
  const auto ready = private_ / "ready.json";
  Program program(sidecar({"--port", "0", "--ready-file", ready.string(), "--parent-stdin"}), KORVELIN_WEB_BINARY,
                  root_, env_);
  program.close_stdin();
  EXPECT_EQ(program.wait(), 0) << program.err();
  EXPECT_TRUE(program.out().starts_with("Korvelin listening on 127.0.0.1:")) << program.out();
  EXPECT_EQ(program.err(), "");
  EXPECT_FALSE(stdfs::exists(ready));
  // The stop is journaled and recorded.
  EXPECT_NE(file_text(private_ / "web-lifecycle.jsonl").find("\"event\":\"listener_closed\""), std::string::npos);
  EXPECT_TRUE(stdfs::exists(private_ / "web-last-shutdown.json"));
}

TEST_F(Binary, WithoutReadyFileTheLaunchLinkIsPrintedAndSigtermStops) {
  Program program(sidecar({"--port", "0"}), KORVELIN_WEB_BINARY, root_, env_);
  ASSERT_TRUE(program.wait_for_output([](const std::string& out) { return out.find('\n') != std::string::npos; }))
      << program.err();
  const std::string& out = program.out();
  const std::string prefix = "Open Korvelin: http://127.0.0.1:";
  ASSERT_TRUE(out.starts_with(prefix)) << out;
  const auto fragment = out.find("/#token=");
  ASSERT_NE(fragment, std::string::npos);
  const auto port = static_cast<std::uint16_t>(std::stoi(out.substr(prefix.size(), fragment - prefix.size())));
  const std::string token = out.substr(fragment + 8, 64);
  EXPECT_TRUE(get(port, "/api/v1/service/build", token).starts_with("HTTP/1.1 200"));
  // Closing standard input means nothing without --parent-stdin.
  program.close_stdin();
  EXPECT_TRUE(get(port, "/api/v1/service/build", token).starts_with("HTTP/1.1 200"));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

TEST_F(Binary, FriendlyLaunchPrintsTheBanner) {
  Program program({"serve", "--api-only", "--port", "0", "--parent-stdin"}, KORVELIN_WEB_BINARY, workspace_, env_);
  ASSERT_TRUE(program.wait_for_output([](const std::string& out) {
    return std::count(out.begin(), out.end(), '\n') >= 4;
  })) << program.err();
  std::istringstream lines(program.out());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Korvelin v0.2.13");
  std::getline(lines, line);
  EXPECT_EQ(line, "Workspace: " + workspace_.string());
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("Project:   ws-")) << line;
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("Open Korvelin: http://127.0.0.1:")) << line;
  EXPECT_TRUE(stdfs::is_directory(root_ / "xdg" / "korvelin" / "agent-config"));
  program.close_stdin();
  EXPECT_EQ(program.wait(), 0) << program.err();
}

TEST_F(Binary, OpenHandsTheBrowserAPrivatePageNotTheToken) {
  // A stand-in opener that records what it was given.
  const auto bin = root_ / "bin";
  stdfs::create_directories(bin);
  const auto seen = root_ / "opened.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << "'\ncat \"$1\" >> '"
                                  << seen.string() << "'\n";
  stdfs::permissions(bin / "xdg-open", stdfs::perms::owner_all);
  auto env = env_;
  env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
  Program program({"serve", "--api-only", "--port", "0", "--open", "--parent-stdin", "--private-state",
                   private_.string()},
                  KORVELIN_WEB_BINARY, workspace_, env);
  ASSERT_TRUE(program.wait_for_output([](const std::string& out) {
    return std::count(out.begin(), out.end(), '\n') >= 4;
  })) << program.err();
  const auto link_at = program.out().find("http://127.0.0.1:");
  ASSERT_NE(link_at, std::string::npos);
  const std::string link = program.out().substr(link_at, program.out().find('\n', link_at) - link_at);
  // The opener runs on its own; the page must have been read before the stop.
  const auto deadline = Clock::now() + 30s;
  while (file_text(seen).find("</script>") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::yield();
  }
  program.close_stdin();
  EXPECT_EQ(program.wait(), 0) << program.err();
  EXPECT_EQ(program.err(), "");
  const std::string opened = file_text(seen);
  EXPECT_TRUE(opened.starts_with((private_ / ".korvelin-open-").string())) << opened;
  EXPECT_NE(opened.find("location.replace(\"" + link + "\")"), std::string::npos) << opened;
  // The page is gone once the service has stopped.
  EXPECT_FALSE(stdfs::exists(opened.substr(0, opened.find(".html") + 5)));
}

TEST_F(Binary, ABrowserThatCannotBeOpenedOnlyWarns) {
  auto env = env_;
  env.push_back("PATH=" + (root_ / "empty-bin").string());
  Program program({"serve", "--api-only", "--port", "0", "--open", "--parent-stdin"}, KORVELIN_WEB_BINARY, workspace_,
                  env);
  ASSERT_TRUE(program.wait_for_output([](const std::string& out) {
    return std::count(out.begin(), out.end(), '\n') >= 4;
  })) << program.err();
  program.close_stdin();
  EXPECT_EQ(program.wait(), 0);
  EXPECT_EQ(program.err(),
            "Korvelin: warning: could not open browser (xdg-open: No such file or directory); open the launch URL "
            "manually\n");
}

TEST_F(Binary, ListenFailureLeavesAReceipt) {
  const testing::HeldPort held;
  const auto ready = private_ / "web-ready-desktop-x.json";
  Program program(sidecar({"--port", held.port(), "--ready-file", ready.string()}), KORVELIN_WEB_BINARY, root_, env_);
  EXPECT_EQ(program.wait(), 1);
  EXPECT_EQ(program.out(), "");
  EXPECT_EQ(program.err(), "Korvelin: could not bind the loopback HTTP port\n");
  EXPECT_FALSE(stdfs::exists(ready));
  EXPECT_EQ(file_text(private_ / "web-ready-desktop-x.json.startup-error.json"),
            "{\"schema_version\":1,\"ready_file\":\"" + ready.string() + "\",\"workspace\":\"" + workspace_.string() +
                "\",\"project_id\":\"proj\",\"error\":{\"code\":\"listen_failed\",\"message\":\"could not bind the "
                "loopback HTTP port\"}}");
}

TEST_F(Binary, AnUnfinishedRestoreStopsTheLaunch) {
  const auto registry = private_.parent_path() / "project-registry";
  stdfs::create_directories(private_.parent_path() / "local-restores");
  std::ofstream(private_.parent_path() / "local-restores" / "restore-x.json")
      << "{\"schema_version\":1,\"catalog_root\":\"" << registry.string() << "\",\"phase\":\"applying\"}";
  const auto ready = private_ / "r.json";
  Program program(sidecar({"--port", "0", "--ready-file", ready.string()}), KORVELIN_WEB_BINARY, root_, env_);
  EXPECT_EQ(program.wait(), 1);
  EXPECT_EQ(program.out(), "");
  EXPECT_EQ(program.err(),
            "Korvelin: [local_restore_pending]: 本机恢复尚待核对。请使用原恢复回执中的回退命令还原配套状态，再启动 Lab。\n");
  EXPECT_NE(file_text(private_ / "r.json.startup-error.json").find("\"code\":\"local_restore_pending\""),
            std::string::npos);
}

}  // namespace
}  // namespace korvelin::web
