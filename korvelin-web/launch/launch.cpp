#include "korvelin-web/launch/launch.hpp"

#include <condition_variable>
#include <future>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "korvelin-support/fs/write.hpp"
#include "korvelin-support/json/writer.hpp"
#include "korvelin-support/platform/locations.hpp"
#include "korvelin-support/platform/signals.hpp"
#include "korvelin-support/platform/stdin_watcher.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-web/agent_config/store.hpp"
#include "korvelin-web/agents/runtime_state.hpp"
#include "korvelin-web/app_update/browser.hpp"
#include "korvelin-web/service/event_hub.hpp"
#include "korvelin-web/local_backup/restore_guard.hpp"
#include "korvelin-web/routes/runtime_views.hpp"
#include "korvelin-web/service/event_hub.hpp"
#include "korvelin-web/launch/assembly.hpp"
#include "korvelin-web/launch/lifecycle.hpp"
#include "korvelin-web/launch/private_temporaries.hpp"
#include "korvelin-web/launch/startup_receipt.hpp"

namespace korvelin::web::launch {
namespace {

namespace asio = boost::asio;
namespace process = runtime::process;
using support::fail;

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// How long the browser launcher page stays before it is removed.
constexpr auto kLauncherLifetime = std::chrono::seconds(60);

// The state both sides of the stop race share.
struct StopRace {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<LifecycleResult> lifecycle;
  bool external_stop = false;
};

// Opens the launch link through the launcher page; gives the page's path (to
// remove at stop) or the warning's error text.
support::Result<std::filesystem::path, std::string> open_launch_link(server::Runtime& runtime,
                                                                    const LaunchConfig& config,
                                                                    const std::string& link) {
  KV_TRY(auto page, write_browser_launcher(config.private_state, link));
  std::promise<support::Result<void, app_update::OpenError>> opened;
  auto outcome = opened.get_future();
  const bool queued = runtime.blocking().submit([&opened, target = page.native()] {
    opened.set_value(app_update::open_in_browser(target));
  });
  if (!queued) {
    (void)support::fs::remove_plain_file(page);
    return fail(std::string("browser launcher task failed"));
  }
  auto result = outcome.get();
  if (!result) {
    (void)support::fs::remove_plain_file(page);
    return fail(result.error().text);
  }
  // The browser reads the page once it has started; it is removed after a
  // minute, or at the latest when the service stops.
  auto timer = std::make_shared<asio::steady_timer>(runtime.executor(), kLauncherLifetime);
  timer->async_wait([timer, page](boost::system::error_code) { (void)support::fs::remove_plain_file(page); });
  return page;
}

}  // namespace

process::ServiceJobBinding bind_process_to_job() { return process::bind_service_job(); }

std::string binding_warning_line(const process::ServiceJobBinding& binding) {
  if (binding.status == process::ServiceJobStatus::Bound) return {};
  return startup_error::kill_on_close_warning_line(process::service_job_status_name(binding.status),
                                                   process::service_job_status_text(binding.status));
}

std::string browser_warning_line(std::string_view error_text) {
  std::string line = "Korvelin: warning: could not open browser (";
  line += error_text;
  line += "); open the launch URL manually\n";
  return line;
}

std::string sidecar_announcement(const LaunchConfig& config, std::string_view bound_address,
                                 std::string_view launch_token) {
  if (config.ready_file) {
    return "Korvelin listening on " + std::string(bound_address) + ". Launch link saved to the private ready-file.\n";
  }
  return "Open Korvelin: " + cli::launch_link(bound_address, launch_token) + "\n";
}

support::Result<std::filesystem::path, std::string> write_browser_launcher(const std::filesystem::path& private_state,
                                                                          std::string_view launch_link) {
  auto name = vocab::ids::new_prefixed_id(private_temporaries::kBrowserPagePrefix);
  if (!name) return fail(std::string("secure random source unavailable"));
  std::string link_literal;
  json::write_string(link_literal, launch_link);
  // A "</" inside the script would end it early.
  for (std::size_t at = link_literal.find("</"); at != std::string::npos; at = link_literal.find("</", at + 3)) {
    link_literal.replace(at, 2, "<\\/");
  }
  const std::string page =
      "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
      "<title>Korvelin</title><script>location.replace(" +
      link_literal + ");</script>\n";
  const std::filesystem::path path = private_state / (*name + std::string(private_temporaries::kBrowserPageSuffix));
  if (auto written = support::fs::write_new_file(path, page, 0600); !written) {
    return fail(std::string(support::fs::describe(written.error())));
  }
  return path;
}

StopSources StopSources::process() {
  struct Watchers {
    std::mutex mutex;
    std::unique_ptr<platform::StopSignalWatcher> signals;
    std::unique_ptr<platform::InputEndWatcher> input;
  };
  auto watchers = std::make_shared<Watchers>();
  StopSources sources;
  sources.subscribe_signals = [watchers](std::function<void()> on_stop) {
    auto watcher = platform::StopSignalWatcher::start([on_stop = std::move(on_stop)](int) { on_stop(); });
    if (!watcher) return false;
    std::lock_guard lock(watchers->mutex);
    watchers->signals = std::move(*watcher);
    return true;
  };
  sources.watch_stdin = [watchers](std::function<void()> on_end) {
    auto watcher = platform::InputEndWatcher::start(std::move(on_end));
    if (!watcher) return false;
    std::lock_guard lock(watchers->mutex);
    watchers->input = std::move(*watcher);
    return true;
  };
  sources.unsubscribe = [watchers] {
    std::unique_ptr<platform::StopSignalWatcher> signals;
    std::unique_ptr<platform::InputEndWatcher> input;
    {
      std::lock_guard lock(watchers->mutex);
      signals = std::move(watchers->signals);
      input = std::move(watchers->input);
    }
    // Destroyed outside the lock: a watcher's callback may be waiting for it.
  };
  return sources;
}

LifecycleResult wait_for_stop(server::Runtime& runtime, asio::awaitable<LifecycleResult> lifecycle, bool parent_stdin,
                              ExternalStopSender& sender, StopSources sources) {
  auto race = std::make_shared<StopRace>();
  auto cancel = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(runtime.executor(), std::move(lifecycle),
                 asio::bind_cancellation_slot(cancel->slot(), [race](std::exception_ptr error, LifecycleResult result) {
                   std::lock_guard lock(race->mutex);
                   race->lifecycle = error ? LifecycleResult(fail(StartupError::ServeFailed)) : std::move(result);
                   race->changed.notify_all();
                 }));
  auto external = [race] {
    std::lock_guard lock(race->mutex);
    race->external_stop = true;
    race->changed.notify_all();
  };
  if (!sources.subscribe_signals(external)) {
    // Given up without the orderly stop: the lifecycle is cancelled and the
    // sender dropped.
    asio::post(runtime.executor(), [cancel] { cancel->emit(asio::cancellation_type::terminal); });
    sender.send();
    return fail(StartupError::ShutdownSignalFailed);
  }
  // A watcher that cannot run counts as an input that has ended.
  if (parent_stdin && !sources.watch_stdin(external)) external();

  std::unique_lock lock(race->mutex);
  race->changed.wait(lock, [&] { return race->lifecycle || race->external_stop; });
  const bool stop_sent = !race->lifecycle;
  lock.unlock();
  // Decided: from here a second Ctrl-C takes the default action and ends the
  // process at once.
  sources.unsubscribe();
  if (stop_sent) sender.send();
  lock.lock();
  race->changed.wait(lock, [&] { return race->lifecycle.has_value(); });
  return std::move(*race->lifecycle);
}

support::Result<void, StartupError> run_service(server::Runtime& runtime, const LaunchConfig& config,
                                                LaunchSwitches switches) {
  // The given configuration stays untouched for the receipt and the
  // announcement.
  auto launch_failed = [&config](StartupError error) {
    (void)startup_receipt::write(config, error);
    return fail(std::move(error));
  };
  if (auto guard = local_backup::check_startup(config); !guard) {
    return launch_failed(StartupError::reported(guard.error().code, guard.error().message));
  }
  auto event_hub = std::make_shared<service::EventHub>();
  auto runtime_state = agents::load_runtime_state(config, event_hub, platform::process_environment());
  auto agent_config = agent_config::prepare_store(config, runtime_state);
  if (!agent_config) return launch_failed(agent_config.error());
  runtime_state->agent_config = *agent_config;

  ServeInputs inputs;
  inputs.agent_config = *agent_config;
  inputs.runtime_state = runtime_state;
  inputs.event_hub = event_hub;
  inputs.routes.push_back(routes::runtime_view_routes);
  auto service = serve(runtime, LaunchConfig(config), std::move(inputs));
  if (!service) return launch_failed(service.error());

  const std::string address = "127.0.0.1:" + std::to_string(service->port());
  if (switches.interactive) {
    write_stdout(cli::launch_banner(config, address, service->launch_token()));
  } else {
    write_stdout(sidecar_announcement(config, address, service->launch_token()));
  }
  std::optional<std::filesystem::path> launcher;
  if (switches.interactive && switches.open) {
    auto opened = open_launch_link(runtime, config, cli::launch_link(address, service->launch_token()));
    if (opened) {
      launcher = *opened;
    } else {
      write_stderr(browser_warning_line(opened.error()));
    }
  }

  ExternalStopSender sender(runtime.executor());
  auto signal = sender.signal();
  auto result = wait_for_stop(runtime, lifecycle::run(runtime, std::move(*service), std::move(signal)),
                              config.parent_stdin, sender);
  if (launcher) (void)support::fs::remove_plain_file(*launcher);
  return result;
}

support::Result<void, StartupError> launch_from_arguments(server::Runtime& runtime, cli::Args args) {
  KV_TRY(LaunchConfig config, cli::parse_sidecar_args(args));
  return run_service(runtime, config, LaunchSwitches{});
}

}  // namespace korvelin::web::launch
