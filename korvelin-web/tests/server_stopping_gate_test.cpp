// The stopping gate over HTTP: body limits before the lock, the phases, the
// exempt paths, the pump wake-up; and the store permits' bounded wait.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "korvelin-web/exec/store_permit.hpp"
#include "korvelin-web/launch/assembly.hpp"
#include "korvelin-web/server/router.hpp"
#include "korvelin-web/server/security.hpp"
#include "korvelin-web/server/stopping_gate.hpp"
#include "korvelin-web/service/pump_thread.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "server_test_support.hpp"
#include "service_test_support.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;
using namespace korvelin::web::launch;

using namespace testing;
using server::http::verb;
using server::Request;
using server::Response;

const std::string kToken(64, 'e');

class StoppingGate : public ::testing::Test {
 protected:
  StoppingGate() {
    private_dir_ = dir_.path() / "private";
    stdfs::create_directories(private_dir_);
    state_ = test::make_state(private_dir_, clock_);
    server::Router router;
    const server::Handler reached = [](Request& request) -> server::asio::awaitable<Response> {
      auto body = co_await request.body();
      co_return Response::json(server::http::status::ok, body ? std::to_string(body->size()) : "unread");
    };
    // Routes with limits of their own above the gate's, and routes without.
    const std::pair<const char*, std::size_t> paths[] = {{"/api/v1/thing", 0},
                                                         {"/api/bridge/v1", 0},
                                                         {"/api/v1/service/shutdown/finish", 0},
                                                         {"/api/v1/projects/p/attachments", 26'214'400},
                                                         {"/api/v1/projects/p/ui-drafts", 16'781'312}};
    for (const auto& [path, limit] : paths) {
      for (const verb method : {verb::get, verb::post, verb::put}) router.route(method, path, reached, limit);
    }
    const auto limits = router.body_limits();
    auto routes = server::with_layer(std::move(router).into_handler(),
                                     server::stopping_gate(launch::service_gate(state_, wake_), limits));
    served_ = std::make_unique<ServedHandler>([this, routes](Request& request) -> server::asio::awaitable<Response> {
      const auto guard = server::security::guard_layer(server::security::SecurityState::for_port(served_->port(), kToken));
      co_return co_await guard(request, routes);
    });
  }
  Answer send(std::string_view method, std::string_view target, std::size_t body_size = 2) {
    RawClient client(served_->port());
    return client.exchange(request_text(method, target,
                                        {"Host: " + served_->host(), "Authorization: Bearer " + kToken},
                                        std::string(body_size, '{')));
  }
  void set_phase(ServicePhase phase) {
    auto locked = state_->lock();
    ASSERT_TRUE(locked);
    ASSERT_TRUE(service_state::change_phase(**locked, phase));
  }

  TempDir dir_;
  stdfs::path private_dir_;
  support::FakeClock clock_;
  std::shared_ptr<ServiceState> state_;
  std::shared_ptr<PumpWakeSignal> wake_ = std::make_shared<PumpWakeSignal>();
  std::unique_ptr<ServedHandler> served_;
};

TEST_F(StoppingGate, RunningAdmitsAndWakesThePump) {
  const auto before = wake_->counter();
  const auto answer = send("POST", "/api/v1/thing");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), "2");
  EXPECT_EQ(wake_->counter(), before + 1);
  EXPECT_EQ(send("GET", "/api/v1/thing", 0).result_int(), 200);
  EXPECT_EQ(wake_->counter(), before + 1);  // reads never wake it
}

TEST_F(StoppingGate, BodiesOverTheirLimitAreRefusedBeforeTheLock) {
  // A shutdown holds the lock: an oversized body is still refused at once.
  auto hold = state_->operations_lock().lock_exclusive();
  const auto refused = send("PUT", "/api/v1/thing", 131'073);
  EXPECT_EQ(refused.result_int(), 400);
  EXPECT_EQ(refused.body(), R"({"error":{"code":"invalid_request","message":"请求格式或字段不符合要求。"}})");
  hold.release();
  EXPECT_EQ(send("PUT", "/api/v1/thing", 131'072).body(), "131072");
  EXPECT_EQ(send("POST", "/api/v1/projects/p/attachments", 26'214'400).body(), "26214400");
  EXPECT_EQ(send("POST", "/api/v1/projects/p/attachments", 26'214'401).result_int(), 400);
}

TEST_F(StoppingGate, StoppingAdmitsOnlyTheToolCallEndpointAndTheExemptPaths) {
  set_phase(ServicePhase::Stopping);
  const auto refused = send("POST", "/api/v1/thing");
  EXPECT_EQ(refused.result_int(), 409);
  EXPECT_NE(refused.body().find("service_stopping"), std::string::npos);
  EXPECT_EQ(send("GET", "/api/v1/thing", 0).result_int(), 200);
  EXPECT_EQ(send("POST", "/api/bridge/v1").result_int(), 200);
  EXPECT_EQ(send("POST", "/api/v1/service/shutdown/finish").result_int(), 200);

  set_phase(ServicePhase::ReadyToExit);
  EXPECT_EQ(send("POST", "/api/bridge/v1").result_int(), 409);
  EXPECT_EQ(send("POST", "/api/v1/service/shutdown/finish").result_int(), 200);
}

TEST_F(StoppingGate, AnUnreadableStateAnswersStorageError) {
  state_->poison_for_test();
  const auto before = wake_->counter();
  const auto answer = send("POST", "/api/v1/thing");
  EXPECT_EQ(answer.result_int(), 500);
  EXPECT_NE(answer.body().find("storage_error"), std::string::npos);
  EXPECT_EQ(wake_->counter(), before + 1);
}

TEST(BodyLimits, TheGatesOwnUnlessTheRouteTakesMore) {
  server::Router router;
  const server::Handler none = [](Request&) -> server::asio::awaitable<Response> { co_return Response{}; };
  router.route(verb::post, "/api/v1/projects/{project}/attachments", none, 26'214'400);
  router.route(verb::put, "/api/v1/projects/{project}/attachments", none, 26'214'400);
  router.route(verb::post, "/api/v1/directory-picker", none, 1'024);
  router.route(verb::post, "/api/v1/projects/{project}/tasks", none);
  const auto limits = router.body_limits();
  struct Row {
    verb method;
    const char* path;
    std::size_t limit;
  };
  const std::vector<Row> rows{
      {verb::put, "/api/v1/projects/p/attachments", 26'214'400},
      {verb::post, "/api/v1/projects/p%2Fq/attachments", 26'214'400},
      {verb::delete_, "/api/v1/projects/p/attachments", 131'072},  // no such route: the gate's own
      {verb::post, "/api/v1/directory-picker", 131'072},             // the route reads less itself
      {verb::post, "/api/v1/projects/p/tasks", 131'072},
      {verb::post, "/api//v1/projects/p/attachments", 131'072},     // matched on the raw path only
  };
  for (const auto& row : rows) EXPECT_EQ(server::body_limit_for(limits, row.method, row.path), row.limit) << row.path;
  EXPECT_EQ(server::body_limit_for({}, verb::post, "/api/v1/projects/p/attachments"), 131'072u);
  EXPECT_TRUE(server::is_exempt_path("/api/v1/service/shutdown"));
  EXPECT_TRUE(server::is_exempt_path("/api/v1/local-backups/x/restore"));
  EXPECT_FALSE(server::is_exempt_path("/api/v1/service/shutdownx"));
}

TEST(StorePermits, BusyWhenEveryPermitIsOutForTwoSeconds) {
  boost::asio::io_context io;
  auto permits = exec::AsyncSemaphore::create(64);
  auto all = permits->try_acquire(64);
  ASSERT_TRUE(all);
  exec::BlockingPool pool(2);
  bool ran = false;
  const auto started = std::chrono::steady_clock::now();
  auto outcome = boost::asio::co_spawn(io, exec::run_store_work(pool, *permits, [&ran] { ran = true; }),
                                       boost::asio::use_future);
  io.run();
  const auto waited = std::chrono::steady_clock::now() - started;
  const auto result = outcome.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), exec::StoreWorkError::Busy);
  EXPECT_FALSE(ran);
  EXPECT_GE(waited, std::chrono::milliseconds(1900));

  all->reset();
  io.restart();
  auto done = boost::asio::co_spawn(io, exec::run_store_work(pool, *permits, [&ran] { ran = true; return 5; }),
                                    boost::asio::use_future);
  io.run();
  EXPECT_EQ(done.get(), 5);
  EXPECT_TRUE(ran);
  EXPECT_EQ(permits->available(), 64u);

  io.restart();
  auto failed = boost::asio::co_spawn(
      io, exec::run_store_work(pool, *permits, []() -> int { throw std::runtime_error("fault"); }),
      boost::asio::use_future);
  io.run();
  EXPECT_EQ(failed.get().error(), exec::StoreWorkError::Failed);
  EXPECT_EQ(permits->available(), 64u);
}

}  // namespace
}  // namespace korvelin::web
