#pragma once
// Helpers for the file and platform tests: a temporary directory, raw file
// access that bypasses the code under test, umask control, and forked
// children waited on with a deadline.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <signal.h>
#include <sstream>
#include <string>
#include <vector>

namespace korvelin::test {

namespace stdfs = std::filesystem;

// A fresh directory under the system temporary directory, canonical (so link
// checks on its ancestors pass), removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    std::string base = stdfs::temp_directory_path().string() + "/korvelin-test-XXXXXX";
    char* made = ::mkdtemp(base.data());
    if (made == nullptr) std::abort();
    path_ = stdfs::canonical(made);
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const stdfs::path& path() const { return path_; }
  stdfs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  stdfs::path path_;
};

inline void put_file(const stdfs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string get_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline mode_t mode_of(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Names in `dir` that begin with `prefix`.
inline std::vector<std::string> names_with_prefix(const stdfs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t old_;
};

// True when `fd` becomes readable (or hung up) before the deadline.
inline bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads one byte with a deadline; none on timeout or end of input.
inline std::optional<char> read_byte(int fd, std::chrono::milliseconds timeout) {
  if (!wait_readable(fd, timeout)) return std::nullopt;
  char c = 0;
  if (::read(fd, &c, 1) != 1) return std::nullopt;
  return c;
}

// Runs `body` in a forked child, whose return value becomes its exit status.
// The child never returns into the test framework.
inline pid_t fork_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

struct ChildEnd {
  bool timed_out = false;
  int status = 0;  // as from waitpid
  bool exited_with(int code) const { return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killed_by(int signo) const { return !timed_out && WIFSIGNALED(status) && WTERMSIG(status) == signo; }
};

// Waits for a child with a deadline; a child still running then is killed.
inline ChildEnd wait_child(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  ChildEnd end;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    end.timed_out = !wait_readable(pidfd, timeout);
    ::close(pidfd);
  }
  if (end.timed_out) ::kill(pid, SIGKILL);
  while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
  }
  return end;
}

}  // namespace korvelin::test
