#pragma once
// Process start-up and the launch flow: the once-only kill-on-close binding,
// `run_service` (restore guard, agent state, service assembly, announcement,
// optional browser, lifecycle) and the race between the lifecycle and the two
// external stops (SIGINT/SIGTERM, and with --parent-stdin the end of standard
// input).
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "korvelin-runtime/process/service_job.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-web/launch/cli.hpp"
#include "korvelin-web/launch/launch_config.hpp"
#include "korvelin-web/server/runtime.hpp"
#include "korvelin-web/launch/startup_error.hpp"
#include "korvelin-web/launch/stop_signals.hpp"

namespace korvelin::web::launch {

// Binds the process into the service's kill-on-close job once for its whole
// life; later calls read the stored outcome.
runtime::process::ServiceJobBinding bind_process_to_job();
// The warning line for a failed binding; empty when bound.
std::string binding_warning_line(const runtime::process::ServiceJobBinding& binding);

// The line printed when the browser could not be opened.
std::string browser_warning_line(std::string_view error_text);

// The non-interactive announcement: the "listening" line with a ready file,
// else the launch link.
std::string sidecar_announcement(const LaunchConfig& config, std::string_view bound_address,
                                 std::string_view launch_token);

// A one-shot page in the private state directory that sends the browser on
// to the launch link, so that the token never appears on a command line
// (where every local user could read it). Mode 0600; the caller removes it.
support::Result<std::filesystem::path, std::string> write_browser_launcher(const std::filesystem::path& private_state,
                                                                          std::string_view launch_link);

// How the race learns of the external stops; tests replace them.
struct StopSources {
  // Subscribes to SIGINT/SIGTERM; false when that fails.
  std::function<bool(std::function<void()> on_stop)> subscribe_signals;
  // Watches standard input for its end; false when the watcher cannot run.
  std::function<bool(std::function<void()> on_end)> watch_stdin;
  // Ends both subscriptions (called once the race is decided).
  std::function<void()> unsubscribe;

  static StopSources process();
};

// Races the lifecycle against the external stops. The lifecycle's own end
// returns its result at once; an external stop is sent to the lifecycle, and
// its result is then awaited. `ShutdownSignalFailed` when the signals cannot
// be watched (the lifecycle is dropped without its orderly stop).
LifecycleResult wait_for_stop(server::Runtime& runtime, boost::asio::awaitable<LifecycleResult> lifecycle,
                              bool parent_stdin, ExternalStopSender& sender, StopSources sources = StopSources::process());

// The launch flow for a configuration; blocks the calling thread until the
// service has stopped. `runtime` must be running.
support::Result<void, StartupError> run_service(server::Runtime& runtime, const LaunchConfig& config,
                                                LaunchSwitches switches);

// The sidecar entry: parses the arguments, then `run_service` without the
// banner or the browser.
support::Result<void, StartupError> launch_from_arguments(server::Runtime& runtime, cli::Args args);

}  // namespace korvelin::web::launch
