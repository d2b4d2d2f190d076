#pragma once
// The real korvelin-web program started as a child with pipes on its three
// standard streams, waited on with deadlines; the launch link read back from
// its ready file; a port held so that a start fails to bind it.
// KORVELIN_WEB_BINARY is the path CMake gives the tests.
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
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/value.hpp"

namespace korvelin::web::testing {

// A started korvelin-web with pipes on its three standard streams.
class Program {
 public:
  using Clock = std::chrono::steady_clock;

  Program(const std::vector<std::string>& args, const std::string& argv0 = KORVELIN_WEB_BINARY,
          const std::filesystem::path& cwd = {}, const std::vector<std::string>& extra_env = {}) {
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
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  void signal(int number) { kill(pid_, number); }

  // Waits for the exit (draining both outputs); -1 when the deadline passed.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (!exit_code_) {
      drain(std::chrono::milliseconds(10));
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        drain(std::chrono::milliseconds(0));
        break;
      }
      if (Clock::now() > deadline) return -1;
    }
    return *exit_code_;
  }
  // Reads output until `done` holds for standard output, or the deadline.
  bool wait_for_output(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (!done(out_)) {
      if (Clock::now() > deadline) return false;
      drain(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Reads output until the first whole line of standard output.
  bool wait_for_line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_for_output([](const std::string& out) { return out.find('\n') != std::string::npos; }, limit);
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

// A loopback port held open (listening) by the test, so that a start that
// asks for it fails to bind.
class HeldPort {
 public:
  HeldPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~HeldPort() { close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  const std::string& port() const { return port_; }

 private:
  int fd_;
  std::string port_;
};

inline std::string file_text(const std::filesystem::path& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

struct ReadyLink {
  std::uint16_t port = 0;
  std::string token;
};

// The port and token of the launch link in a published ready file.
inline ReadyLink read_ready_link(const std::filesystem::path& ready_file) {
  auto value = json::parse_value(file_text(ready_file));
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

// A temporary root with a workspace and a private state directory, and the
// environment that keeps a started program's per-user files inside it.
class SidecarDirs {
 public:
  SidecarDirs() {
    char pattern[] = "/tmp/kv-program-XXXXXX";
    root_ = std::filesystem::canonical(mkdtemp(pattern));
    workspace_ = root_ / "ws";
    private_ = root_ / "state" / "proj";
    std::filesystem::create_directories(workspace_);
    std::filesystem::create_directories(private_);
    env_ = {"HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + (root_ / "xdg").string(),
            "KORVELIN_WORKSPACE_LOCKS_DIR=" + (root_ / "locks").string()};
  }
  ~SidecarDirs() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  SidecarDirs(const SidecarDirs&) = delete;
  SidecarDirs& operator=(const SidecarDirs&) = delete;

  // The sidecar arguments for `private_state` (the private directory when
  // empty), followed by `extra`.
  std::vector<std::string> sidecar(std::vector<std::string> extra, std::filesystem::path private_state = {}) const {
    if (private_state.empty()) private_state = private_;
    std::vector<std::string> args{"--workspace", workspace_.string(), "--private-state", private_state.string(),
                                  "--project", "proj"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& workspace() const { return workspace_; }
  const std::filesystem::path& private_dir() const { return private_; }
  const std::vector<std::string>& env() const { return env_; }

 private:
  std::filesystem::path root_, workspace_, private_;
  std::vector<std::string> env_;
};

}  // namespace korvelin::web::testing
