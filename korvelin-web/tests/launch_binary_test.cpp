// The real korvelin-web program, started as a child: its modes, texts and
// exit codes, the sidecar launch with its ready file, the stops, and the
// start-up receipt after a failed launch.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korvelin-support/json/value.hpp"
#include "korvelin-web/launch/backup_cli.hpp"
#include "korvelin-web/launch/cli.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::launch;

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kUsage =
    "Korvelin: use --workspace ABS --private-state ABS --project ID [--web-dir ABS] [--port 3847] [--ready-file ABS] "
    "[--parent-stdin] [--agent-config-root ABS]\n";

// A started korvelin-web with pipes on its three standard streams.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& argv0 = KORVELIN_WEB_BINARY,
          const stdfs::path& cwd = {}, const std::vector<std::string>& extra_env = {}) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argv_text{argv0};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The extra variables replace inherited ones of the same name.
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(extra_env.begin(), extra_env.end(), [&](const std::string& x) { return x.starts_with(name); })) {
        env_text.emplace_back(entry);
      }
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      execve(KORVELIN_WEB_BINARY, argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
    fcntl(stderr_, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close_stdin();
    close(stdout_);
    close(stderr_);
  }

  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  void signal(int number) { kill(pid_, number); }

  // Waits for the exit (draining both outputs); -1 when the deadline passed.
  int wait(std::chrono::milliseconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (!exit_code_) {
      drain(10ms);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        drain(0ms);
        break;
      }
      if (Clock::now() > deadline) return -1;
    }
    return *exit_code_;
  }
  // Reads output until `done` holds for standard output, or the deadline.
  bool wait_for_output(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (!done(out_)) {
      if (Clock::now() > deadline) return false;
      drain(10ms);
    }
    return true;
  }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void drain(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    poll(fds, 2, static_cast<int>(wait.count()));
    char buffer[4096];
    for (auto [fd, text] : {std::pair{stdout_, &out_}, std::pair{stderr_, &err_}}) {
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text->append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_, err_;
  std::optional<int> exit_code_;
};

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

std::string read_file(const stdfs::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

class Binary : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-binary-XXXXXX";
    root_ = stdfs::canonical(mkdtemp(pattern));
    workspace_ = root_ / "ws";
    private_ = root_ / "state" / "proj";
    stdfs::create_directories(workspace_);
    stdfs::create_directories(private_);
    env_ = {"HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + (root_ / "xdg").string(),
            "KORVELIN_WORKSPACE_LOCKS_DIR=" + (root_ / "locks").string()};
  }
  void TearDown() override { stdfs::remove_all(root_); }

  std::vector<std::string> sidecar(std::vector<std::string> extra) const {
    std::vector<std::string> args{"--workspace", workspace_.string(), "--private-state", private_.string(),
                                  "--project", "proj"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  stdfs::path root_, workspace_, private_;
  std::vector<std::string> env_;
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

struct ReadyLink {
  std::uint16_t port = 0;
  std::string token;
};

ReadyLink read_ready_link(const stdfs::path& ready_file) {
  auto value = json::parse_value(read_file(ready_file));
  EXPECT_TRUE(value && value->is_object() && value->contains("url"));
  if (!value || !value->contains("url")) return {};
  const std::string url = (*value)["url"].get<std::string>();
  const std::string prefix = "http://127.0.0.1:";
  const auto fragment = url.find("/#token=");
  EXPECT_TRUE(url.starts_with(prefix) && fragment != std::string::npos) << url;
  ReadyLink link;
  link.port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), fragment - prefix.size())));
  link.token = url.substr(fragment + 8);
  return link;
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
  EXPECT_NE(read_file(private_ / "web-lifecycle.jsonl").find("\"event\":\"listener_closed\""), std::string::npos);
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
  while (read_file(seen).find("</script>") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::yield();
  }
  program.close_stdin();
  EXPECT_EQ(program.wait(), 0) << program.err();
  EXPECT_EQ(program.err(), "");
  const std::string opened = read_file(seen);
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
  // A port this test holds.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const auto ready = private_ / "web-ready-desktop-x.json";
  Program program(sidecar({"--port", port, "--ready-file", ready.string()}), KORVELIN_WEB_BINARY, root_, env_);
  EXPECT_EQ(program.wait(), 1);
  close(holder);
  EXPECT_EQ(program.out(), "");
  EXPECT_EQ(program.err(), "Korvelin: could not bind the loopback HTTP port\n");
  EXPECT_FALSE(stdfs::exists(ready));
  EXPECT_EQ(read_file(private_ / "web-ready-desktop-x.json.startup-error.json"),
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
  EXPECT_NE(read_file(private_ / "r.json.startup-error.json").find("\"code\":\"local_restore_pending\""),
            std::string::npos);
}

}  // namespace
}  // namespace korvelin::web
