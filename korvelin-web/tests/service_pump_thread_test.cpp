#include "korvelin-web/service/pump_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <stdexcept>

#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/tests/service_test_support.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace {

using namespace std::chrono_literals;
using korvelin::test::eventually;
using korvelin::web::service::PumpWakeSignal;
using korvelin::web::service::ServicePhase;
using korvelin::web::service::pump_thread::PumpPass;
using korvelin::web::service::pump_thread::PumpThread;
using korvelin::web::service::pump_thread::Waits;

constexpr auto kForever = std::chrono::hours(1);

class CountingPass : public PumpPass {
 public:
  explicit CountingPass(std::function<bool(int)> body) : body_(std::move(body)) {}
  bool run(std::uint64_t now_ms) override {
    last_now = now_ms;
    return body_(++passes);
  }
  std::atomic<int> passes{0};
  std::atomic<std::uint64_t> last_now{1};

 private:
  std::function<bool(int)> body_;
};

struct PumpFixture : ::testing::Test {
  korvelin::test::TempDir dir;
  korvelin::support::FakeClock clock;
  std::shared_ptr<korvelin::web::service::ServiceState> state = korvelin::test::make_state(dir.path(), clock);
  std::shared_ptr<PumpWakeSignal> wake = std::make_shared<PumpWakeSignal>();

  void set_phase(ServicePhase phase) { (*state->lock())->status.phase = phase; }
};

// The wait after a pass is the quiet one only when the pass reports quiet:
// with the other wait endless, passes keep coming only through the short one.
TEST_F(PumpFixture, QuietPassesTakeTheLongWaitAndBusyOnesTheShort) {
  struct Case {
    bool quiet;
    Waits waits;
  };
  for (const Case& c : {Case{false, Waits{0ms, kForever}}, Case{true, Waits{kForever, 0ms}}}) {
    auto pass = std::make_shared<CountingPass>([&](int) { return c.quiet; });
    PumpThread pump(wake, state, pass, c.waits);
    EXPECT_TRUE(eventually([&] { return pass->passes >= 5; })) << "quiet=" << c.quiet;
    pump.stop();
    EXPECT_TRUE(pump.join());
  }
}

// A wake-up ends the wait at once, also one that arrives during the pass.
TEST_F(PumpFixture, WakeUpsEndTheWait) {
  auto pass = std::make_shared<CountingPass>([&](int n) {
    if (n == 2) wake->wake();  // during the pass: the following wait returns at once
    return true;
  });
  PumpThread pump(wake, state, pass, Waits{kForever, kForever});
  ASSERT_TRUE(eventually([&] { return pass->passes == 1; }));
  wake->wake();
  EXPECT_TRUE(eventually([&] { return pass->passes == 3; }));
  pump.stop();
  EXPECT_TRUE(pump.join());
  EXPECT_EQ(pass->passes, 3);
}

// Outside "running" no pass runs, but every turn still takes the operations
// lock shared, so an exclusive holder makes the thread wait.
TEST_F(PumpFixture, NoPassOutsideRunningButTheLockIsStillTaken) {
  set_phase(ServicePhase::Stopping);
  auto pass = std::make_shared<CountingPass>([](int) { return false; });
  auto held = state->operations_lock().lock_exclusive();
  PumpThread pump(wake, state, pass, Waits{0ms, 0ms});
  EXPECT_TRUE(eventually([&] { return state->operations_lock().counts().waiting == 1; }));
  held.release();
  // The thread loops on: it queues again behind a new exclusive holder.
  auto again = state->operations_lock().lock_exclusive();
  EXPECT_TRUE(eventually([&] { return state->operations_lock().counts().waiting == 1; }));
  again.release();
  pump.stop();
  EXPECT_TRUE(pump.join());
  EXPECT_EQ(pass->passes, 0);
}

// An exclusive holder (a shutdown decision) waits for the pass in progress.
TEST_F(PumpFixture, ExclusiveHolderWaitsForThePassInProgress) {
  std::latch in_pass(1);
  std::latch finish_pass(1);
  auto pass = std::make_shared<CountingPass>([&](int n) {
    if (n == 1) {
      in_pass.count_down();
      finish_pass.wait();
    }
    return true;
  });
  PumpThread pump(wake, state, pass, Waits{kForever, kForever});
  in_pass.wait();
  std::atomic<bool> granted{false};
  std::thread shutdown([&] {
    auto hold = state->operations_lock().lock_exclusive();
    granted = true;
    set_phase(ServicePhase::Stopping);
  });
  EXPECT_TRUE(eventually([&] { return state->operations_lock().counts().waiting == 1; }));
  EXPECT_FALSE(granted.load());
  finish_pass.count_down();
  shutdown.join();
  EXPECT_TRUE(granted.load());
  wake->wake();  // the next turn sees "stopping" and runs no pass
  pump.stop();
  EXPECT_TRUE(pump.join());
  EXPECT_EQ(pass->passes, 1);
}

TEST_F(PumpFixture, ClockBefore1970GivesTheTimeZero) {
  clock.set_wall_ms(-5);
  auto pass = std::make_shared<CountingPass>([](int) { return true; });
  PumpThread pump(wake, state, pass, Waits{kForever, kForever});
  ASSERT_TRUE(eventually([&] { return pass->passes == 1; }));
  EXPECT_EQ(pass->last_now, 0u);
}

// A fault escaping a pass ends the thread abnormally; join reports it.
TEST_F(PumpFixture, AbnormalEndIsReportedAtJoin) {
  auto pass = std::make_shared<CountingPass>([](int) -> bool { throw std::runtime_error("pass failed"); });
  PumpThread pump(wake, state, pass, Waits{0ms, 0ms});
  ASSERT_TRUE(eventually([&] { return pass->passes == 1; }));
  EXPECT_FALSE(pump.join());
  EXPECT_EQ(state->operations_lock().counts().readers, 0u) << "the shared hold is returned";
}

}  // namespace
