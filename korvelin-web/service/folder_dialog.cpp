#include "korvelin-web/service/folder_dialog.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "korvelin-runtime/process/service_job.hpp"

namespace korvelin::web::service::directory_picker {
namespace {

// A path is at most PATH_MAX; anything longer is not a usable answer.
constexpr std::size_t kOutputLimit = 65'536;

struct DialogRun {
  bool exited_zero = false;
  std::string output;
  bool output_cut = false;
};

// Runs the program with stdin and stderr on /dev/null and stdout captured,
// and waits for it. None when it could not be started.
std::optional<DialogRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  if (child == 0) {
    if (!runtime::process::join_service_job_in_child(parent)) _exit(127);
    signal(SIGPIPE, SIG_DFL);
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0 || dup2(devnull, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(devnull, STDERR_FILENO) < 0) {
      _exit(127);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  DialogRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (run.output.size() + static_cast<std::size_t>(got) > kOutputLimit) {
      run.output_cut = true;  // keep draining so the dialog never blocks on a full pipe
      continue;
    }
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  run.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

class ZenityFolderDialog final : public FolderDialog {
 public:
  bool available() override { return find_on_path("zenity").has_value(); }

  std::expected<std::optional<std::filesystem::path>, DialogFailure> pick_folder() override {
    const auto zenity = find_on_path("zenity");
    if (!zenity) return std::nullopt;
    const auto run = run_captured(*zenity, {"zenity", "--file-selection", "--directory",
                                            "--title=" + std::string(kDialogTitle)});
    // Exit 1 is a close without a choice; every other failure of the dialog
    // counts the same.
    if (!run || !run->exited_zero) return std::nullopt;
    if (run->output_cut) return std::unexpected(DialogFailure::ChosenUnavailable);
    std::string chosen = run->output;
    if (chosen.ends_with('\n')) chosen.pop_back();
    if (chosen.empty()) return std::nullopt;
    return std::filesystem::path(std::move(chosen));
  }
};

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (entry.empty() || entry.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::shared_ptr<FolderDialog> system_folder_dialog() { return std::make_shared<ZenityFolderDialog>(); }

}  // namespace korvelin::web::service::directory_picker
