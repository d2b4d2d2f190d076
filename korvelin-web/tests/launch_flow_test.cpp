// The launch flow's pieces that stand without a service: the stop race, the
// announcements, the browser launcher page and the opener.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "korvelin-web/app_update/browser.hpp"
#include "korvelin-web/launch/launch.hpp"

namespace korvelin::web::launch {
namespace {

namespace asio = boost::asio;
namespace stdfs = std::filesystem;

// Stop sources whose events the test raises by hand.
struct FakeStops {
  std::function<void()> signal_callback;
  std::function<void()> stdin_callback;
  bool signals_work = true;
  bool stdin_works = true;
  std::atomic<int> unsubscribed{0};

  StopSources sources() {
    StopSources s;
    s.subscribe_signals = [this](std::function<void()> on_stop) {
      signal_callback = std::move(on_stop);
      return signals_work;
    };
    s.watch_stdin = [this](std::function<void()> on_end) {
      stdin_callback = std::move(on_end);
      return stdin_works;
    };
    s.unsubscribe = [this] { ++unsubscribed; };
    return s;
  }
};

// A lifecycle that serves until the external stop, then ends with `result`.
asio::awaitable<LifecycleResult> stopped_by(ExternalStopSignal signal, LifecycleResult result) {
  co_await signal.wait();
  co_return result;
}

asio::awaitable<LifecycleResult> ends_at_once(LifecycleResult result) { co_return result; }

class StopRace : public ::testing::Test {
 protected:
  void SetUp() override { runtime_.start(); }
  void TearDown() override { runtime_.stop(); }
  server::Runtime runtime_{2, 4};
  FakeStops stops_;
};

TEST_F(StopRace, TheLifecycleEndingByItselfWins) {
  ExternalStopSender sender(runtime_.executor());
  auto signal = sender.signal();
  auto result = wait_for_stop(runtime_, ends_at_once(support::fail(StartupError::ServeFailed)), true, sender,
                              stops_.sources());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), StartupError::ServeFailed);
  EXPECT_FALSE(signal.stopped());
  EXPECT_EQ(stops_.unsubscribed, 1);
}

TEST_F(StopRace, SignalOrEndOfInputSendsTheStopAndWaitsForTheLifecycle) {
  for (const bool by_signal : {true, false}) {
    ExternalStopSender sender(runtime_.executor());
    auto signal = sender.signal();
    std::thread raiser([&] {
      // The callbacks exist once the race has subscribed.
      while (!(by_signal ? stops_.signal_callback : stops_.stdin_callback)) std::this_thread::yield();
      (by_signal ? stops_.signal_callback : stops_.stdin_callback)();
    });
    auto result = wait_for_stop(runtime_, stopped_by(signal, LifecycleResult{}), true, sender, stops_.sources());
    raiser.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(signal.stopped());
    stops_.signal_callback = nullptr;
    stops_.stdin_callback = nullptr;
  }
}

TEST_F(StopRace, WithoutParentStdinTheInputIsNotWatched) {
  ExternalStopSender sender(runtime_.executor());
  std::thread raiser([&] {
    while (!stops_.signal_callback) std::this_thread::yield();
    stops_.signal_callback();
  });
  auto result = wait_for_stop(runtime_, stopped_by(sender.signal(), support::fail(StartupError::NativeShutdownUnconfirmed)),
                              false, sender, stops_.sources());
  raiser.join();
  EXPECT_EQ(result.error(), StartupError::NativeShutdownUnconfirmed);
  EXPECT_FALSE(stops_.stdin_callback);
}

TEST_F(StopRace, FailedSubscriptions) {
  // Signals that cannot be watched give up the service.
  stops_.signals_work = false;
  ExternalStopSender sender(runtime_.executor());
  auto result = wait_for_stop(runtime_, stopped_by(sender.signal(), LifecycleResult{}), true, sender, stops_.sources());
  EXPECT_EQ(result.error(), StartupError::ShutdownSignalFailed);

  // An input watcher that cannot run counts as an ended input.
  stops_.signals_work = true;
  stops_.stdin_works = false;
  ExternalStopSender second(runtime_.executor());
  auto signal = second.signal();
  EXPECT_TRUE(wait_for_stop(runtime_, stopped_by(signal, LifecycleResult{}), true, second, stops_.sources()));
  EXPECT_TRUE(signal.stopped());
}

TEST(LaunchTexts, AnnouncementsAndWarnings) {
  LaunchConfig config;
  EXPECT_EQ(sidecar_announcement(config, "127.0.0.1:4000", "ab"), "Open Korvelin: http://127.0.0.1:4000/#token=ab\n");
  config.ready_file = "/p/r.json";
  EXPECT_EQ(sidecar_announcement(config, "127.0.0.1:4000", "ab"),
            "Korvelin listening on 127.0.0.1:4000. Launch link saved to the private ready-file.\n");
  EXPECT_EQ(browser_warning_line("browser launcher task failed"),
            "Korvelin: warning: could not open browser (browser launcher task failed); open the launch URL manually\n");
  EXPECT_EQ(binding_warning_line({runtime::process::ServiceJobStatus::Bound, 0}), "");
  EXPECT_EQ(binding_warning_line({runtime::process::ServiceJobStatus::JobAssignFailed, 1}),
            "Korvelin: warning [job_assign_failed]: could not place this process under its kill-on-close process "
            "filter; Agent processes started by this service may keep running if it ends unexpectedly\n");
}

TEST(BrowserLauncher, PageIsPrivateAndCarriesTheLinkOnlyInside) {
  char pattern[] = "/tmp/kv-launcher-XXXXXX";
  const stdfs::path dir = mkdtemp(pattern);
  auto page = write_browser_launcher(dir, "http://127.0.0.1:1/#token=</script>\"x");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->parent_path(), dir);
  EXPECT_TRUE(page->filename().native().starts_with(".korvelin-open-"));
  EXPECT_EQ(stdfs::status(*page).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write);
  std::stringstream text;
  text << std::ifstream(*page).rdbuf();
  EXPECT_NE(text.str().find("location.replace(\"http://127.0.0.1:1/#token=<\\/script>\\\"x\")"), std::string::npos);
  stdfs::remove_all(dir);
}

TEST(BrowserOpener, StartedOrReported) {
  EXPECT_TRUE(app_update::open_in_browser("/nonexistent", "true"));
  auto missing = app_update::open_in_browser("/x", "korvelin-no-such-opener");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "korvelin-no-such-opener: No such file or directory");
}

}  // namespace
}  // namespace korvelin::web::launch
