// korvelin-web: chooses its mode from the command line (local-backup command
// line, PDF text helper, help, version, or a launch in the friendly or the
// strict sidecar form) and gives the process exit code.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-support/platform/signals.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-web/launch/backup_cli.hpp"
#include "korvelin-web/launch/cli.hpp"
#include "korvelin-web/launch/launch.hpp"
#include "korvelin-web/pdf_evidence/text_helper.hpp"
#include "korvelin-web/server/runtime.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace {

using namespace korvelin::web;
using namespace korvelin::web::launch;

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int print_outcome(const backup_cli::Outcome& outcome) {
  write(stdout, outcome.out);
  write(stderr, outcome.err);
  return outcome.exit_code;
}

// Steps shared by both launch forms once the form is known: the job binding,
// the runtime, the entry, the exit code.
template <class Entry>
int run_launch(Entry entry) {
  const auto binding = launch::bind_process_to_job();
  if (auto warning = launch::binding_warning_line(binding); !warning.empty()) write(stderr, warning);
  // Writes to a closed pipe fail instead of ending the service.
  (void)korvelin::platform::ignore_sigpipe();

  std::unique_ptr<server::Runtime> runtime;
  try {
    runtime = std::make_unique<server::Runtime>();
    runtime->start();
  } catch (const std::exception&) {
    write(stderr, startup_error::runtime_failure_line());
    return 1;
  }
  auto result = entry(*runtime);
  runtime->stop();
  if (!result) {
    write(stderr, startup_error::failure_line(result.error()));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const cli::Args all(args);

  if (!args.empty()) {
    const std::string& first = args[0];
    if (first == "--local-backup") return print_outcome(backup_cli::run(all));
    if (first == "--pdf-text-helper-v1") {
      if (args.size() > 1) return 1;
      return pdf_evidence::run_text_helper();
    }
    if (first == "-h" || first == "--help") {
      write(stdout, cli::help_text());
      return 0;
    }
    if (first == "-V" || first == "--version") {
      write(stdout, cli::version_text());
      return 0;
    }
    if (first == "backup") return print_outcome(backup_cli::from_subcommand(all.subspan(1)));
  }

  const bool friendly = (!args.empty() && args[0] == "serve") || (argc > 0 && cli::is_friendly_program_name(program));
  if (!friendly) {
    return run_launch([&](server::Runtime& runtime) { return launch::launch_from_arguments(runtime, all); });
  }

  auto parsed = cli::parse_friendly_options(all);
  if (std::holds_alternative<cli::HelpRequest>(parsed)) {
    write(stdout, cli::help_text());
    return 0;
  }
  if (std::holds_alternative<cli::VersionRequest>(parsed)) {
    write(stdout, cli::version_text());
    return 0;
  }
  if (const auto* error = std::get_if<LaunchError>(&parsed)) {
    write(stderr, startup_error::failure_line(*error));
    return 1;
  }
  auto resolved = cli::resolve_friendly_launch(std::get<cli::FriendlyOptions>(parsed));
  if (!resolved) {
    write(stderr, startup_error::failure_line(resolved.error()));
    return 1;
  }
  const LaunchConfig config = resolved->config;
  const LaunchSwitches switches{true, resolved->open};
  return run_launch([&](server::Runtime& runtime) { return launch::run_service(runtime, config, switches); });
}
