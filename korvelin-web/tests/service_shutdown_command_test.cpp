#include "korvelin-web/service/shutdown_command.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>

#include "korvelin-web/routes/errors.hpp"
#include "korvelin-web/server/runtime.hpp"
#include "korvelin-web/service/service_runtime.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/tests/service_fakes.hpp"
#include "korvelin-web/tests/service_test_support.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace {

using namespace korvelin::web;
using namespace korvelin::web::service;
using namespace std::chrono_literals;
using korvelin::test::eventually;
using korvelin::test::get_file;
using korvelin::test::make_scope;
using korvelin::vocab::CollaborationErrorKind;
using server::ApiErrorBody;
namespace api_error = server::api_error;
// The answers as the routes give them: each error by its API code and text.
using Answer = std::expected<ServiceStatus, ApiErrorBody>;

Answer answered(std::expected<ServiceStatus, ServiceError> outcome) {
  if (!outcome) return std::unexpected(routes::from_service_error(outcome.error()));
  return std::move(*outcome);
}

constexpr ApiErrorBody kScopeChanged{"service_scope_changed", "受影响项目或重要执行范围已变化，请重新预览并确认。", 409};

struct CommandFixture : ::testing::Test {
  korvelin::test::TempDir dir;
  korvelin::support::FakeClock clock{1'700'000'000'000};
  std::shared_ptr<ServiceState> state = korvelin::test::make_state(dir.path(), clock);
  std::shared_ptr<korvelin::test::FakeProjects> projects = std::make_shared<korvelin::test::FakeProjects>();
  server::Runtime runtime{2, 8};
  std::string service_id{korvelin::test::kTestServiceId};

  CommandFixture() { runtime.start(); }
  ~CommandFixture() override { runtime.stop(); }

  shutdown_command::Context context() { return {state, projects, &runtime.blocking(), 0ms}; }

  // GET /api/v1/service as a client sees it before it asks for a shutdown.
  ServiceStatus preview() {
    auto view = korvelin::test::run_coroutine(
        runtime.io(), service_runtime::gather(runtime.blocking(), *projects->all_contexts(), *projects->registry, 1));
    return *service_state::update_runtime(*state, std::move(view->entries), std::move(view->work_summary));
  }
  ShutdownRequest request_for(const ServiceStatus& status, std::string command = "cmd-1") {
    ShutdownRequest r{std::move(command), service_id, status.version, {}};
    for (const auto& entry : status.projects) r.project_ids.push_back(entry.project_id);
    return r;
  }
  Answer request(ShutdownRequest r) {
    return answered(korvelin::test::run_coroutine(runtime.io(), shutdown_command::run(context(), std::move(r))));
  }
  Answer finish(std::string command, bool acknowledge, std::string id = {}) {
    return answered(korvelin::test::run_coroutine(
        runtime.io(), shutdown_command::finish(context(), command, {id.empty() ? service_id : id, acknowledge})));
  }
  Answer retry(std::string command, std::string id = {}) {
    return answered(korvelin::test::run_coroutine(
        runtime.io(), shutdown_command::retry(context(), command, {id.empty() ? service_id : id})));
  }
  ServicePhase phase() { return *service_state::phase(*state); }
  bool settles_to(ServicePhase expected) {
    return eventually([&] { return phase() == expected && state->operations_lock().counts().writer == false; });
  }
  std::string journal() { return get_file(dir.path() / "web-lifecycle.jsonl"); }
};

TEST_F(CommandFixture, RequestSettleFinish) {
  auto scope = make_scope("p1");
  projects->contexts = {scope.context};
  const ServiceStatus previewed = preview();
  ShutdownRequest r = request_for(previewed);
  r.project_ids = {"p1", "p1"};  // repeats do not matter

  auto accepted = request(r);
  ASSERT_TRUE(accepted) << accepted.error().code;
  EXPECT_EQ(accepted->phase, ServicePhase::Stopping);
  EXPECT_EQ(std::stoull(accepted->version), std::stoull(previewed.version) + 1);
  ASSERT_TRUE(accepted->shutdown);
  EXPECT_EQ(accepted->shutdown->command_id, "cmd-1");
  EXPECT_EQ(accepted->shutdown->requested_at_ms, 1'700'000'000'000u);
  EXPECT_EQ(accepted->shutdown->projects.size(), 1u);
  EXPECT_TRUE(state->stop_signal().is_set());
  EXPECT_GE(scope.engine->record_pause_calls, 1) << "the pause step ran before the answer";

  ASSERT_TRUE(settles_to(ServicePhase::ReadyToExit));
  EXPECT_EQ(service_state::snapshot(*state)->shutdown->projects[0].closure, "confirmed");
  EXPECT_EQ(finish("other", false).error(), api_error::kNotFound);
  auto finished = finish("cmd-1", false);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->phase, ServicePhase::Exiting);
  EXPECT_TRUE(state->exit_signal().is_set());
  EXPECT_TRUE(finish("cmd-1", false)) << "repeated with the same acknowledgement";
  EXPECT_EQ(finish("cmd-1", true).error().code, "idempotency_conflict");

  const std::string lines = journal();
  const auto accepted_at = lines.find(R"("command_id":"cmd-1","event":"shutdown_accepted")");
  const auto confirmed_at = lines.find(R"("event":"shutdown_confirmed")");
  const auto finish_at = lines.find(R"("command_id":"cmd-1","event":"finish_accepted")");
  ASSERT_NE(accepted_at, std::string::npos);
  EXPECT_LT(accepted_at, confirmed_at);
  EXPECT_LT(confirmed_at, finish_at);
  EXPECT_NE(finish_at, std::string::npos);
}

TEST_F(CommandFixture, RequestRefusals) {
  const ServiceStatus previewed = preview();
  auto with = [&](auto change) {
    ShutdownRequest r = request_for(previewed);
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    ShutdownRequest request;
    ApiErrorBody answer;
  };
  const Case cases[] = {
      {"empty command", with([](ShutdownRequest& r) { r.command_id = ""; }), api_error::kInvalidRequest},
      {"513-byte command", with([](ShutdownRequest& r) { r.command_id = std::string(513, 'c'); }), api_error::kInvalidRequest},
      {"white space", with([](ShutdownRequest& r) { r.command_id = "cmd 1"; }), api_error::kInvalidRequest},
      {"ideographic space", with([](ShutdownRequest& r) { r.command_id = "cmd\u30001"; }), api_error::kInvalidRequest},
      {"control character", with([](ShutdownRequest& r) { r.command_id = "cmd\x7f"; }), api_error::kInvalidRequest},
      {"version with a leading zero", with([](ShutdownRequest& r) { r.expected_version = "0" + r.expected_version; }),
       api_error::kInvalidRequest},
      {"version beyond 64 bits", with([](ShutdownRequest& r) { r.expected_version = "18446744073709551616"; }),
       api_error::kInvalidRequest},
      {"another service", with([](ShutdownRequest& r) { r.service_id = "service-0"; }),
       ApiErrorBody{"service_mismatch", "服务已重新启动，请重新载入退出预览。", 409}},
      {"stale version", with([](ShutdownRequest& r) { r.expected_version = "0"; }), kScopeChanged},
      {"one project more", with([](ShutdownRequest& r) { r.project_ids = {"p9"}; }), kScopeChanged},
  };
  for (const Case& c : cases) {
    auto answer = request(c.request);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.answer) << c.name;
    EXPECT_EQ(phase(), ServicePhase::Running) << c.name;
  }
  EXPECT_TRUE(request(with([](ShutdownRequest& r) { r.command_id = std::string(512, 'c'); })));
}

// Once a command is accepted it is the only one; the same body answers the
// current status without writing anything.
TEST_F(CommandFixture, AcceptedCommandIsIdempotent) {
  const ServiceStatus previewed = preview();
  ASSERT_TRUE(request(request_for(previewed)));
  ASSERT_TRUE(settles_to(ServicePhase::ReadyToExit));
  const auto version = service_state::snapshot(*state)->version;
  const auto lines = journal();
  auto repeated = request(request_for(previewed));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->version, version);
  EXPECT_EQ(journal(), lines);

  auto other_version = request_for(previewed);
  other_version.expected_version = "77";
  EXPECT_EQ(request(other_version).error(), (ApiErrorBody{"idempotency_conflict", "此退出命令标识已用于不同请求。", 409}));
  EXPECT_EQ(request(request_for(previewed, "cmd-2")).error(),
            (ApiErrorBody{"service_stopping", "已有全服务退出操作正在处理。", 409}));
}

TEST_F(CommandFixture, RequestDuringAnExternalStop) {
  const ServiceStatus previewed = preview();
  (*state->lock())->status.phase = ServicePhase::Stopping;
  EXPECT_EQ(request(request_for(previewed)).error(), (ApiErrorBody{"service_stopping", "服务正在退出。", 409}));
}

// The finish is checked in the settled order: body, "stopping" (without
// waiting for the lock), service id, record, command, then the phase.
TEST_F(CommandFixture, FinishRefusalsInOrder) {
  const ApiErrorBody no_request{"shutdown_not_ready", "请先提交退出请求。", 409};
  const ApiErrorBody still_closing{"shutdown_not_ready", "后台尚在关闭，请等待逐项目结果。", 409};
  const ApiErrorBody mismatch{"service_mismatch", "服务已重新启动。", 409};
  EXPECT_EQ(finish("cmd-1", false).error(), no_request);
  EXPECT_EQ(finish("cmd-1", false, "service-0").error(), mismatch);

  (*state->lock())->status.phase = ServicePhase::Stopping;
  auto held = state->operations_lock().lock_exclusive();
  EXPECT_EQ(finish("cmd-1", false).error(), still_closing) << "answered at once while the lock is held";
  held.release();
}

TEST_F(CommandFixture, NeedsAttentionThenRetryThenFinish) {
  auto scope = make_scope("p1");
  scope.engine->pause_error = CollaborationErrorKind::Busy;
  projects->contexts = {scope.context};
  ASSERT_TRUE(request(request_for(preview())));
  ASSERT_TRUE(settles_to(ServicePhase::NeedsAttention));
  EXPECT_EQ(service_state::snapshot(*state)->shutdown->projects[0].error_code, "native_shutdown_unconfirmed");

  EXPECT_EQ(finish("cmd-1", false).error().code, "unconfirmed_shutdown");
  EXPECT_EQ(retry("cmd-2").error(), api_error::kNotFound);
  EXPECT_EQ(retry("cmd-1", "service-0").error().code, "service_mismatch");

  scope.engine->pause_error.reset();
  auto retried = retry("cmd-1");
  ASSERT_TRUE(retried) << retried.error().code;
  EXPECT_EQ(retried->phase, ServicePhase::Stopping);
  EXPECT_EQ(retried->shutdown->attempts, 2u);
  EXPECT_FALSE(retried->shutdown->completed_at_ms);
  ASSERT_TRUE(settles_to(ServicePhase::ReadyToExit));
  EXPECT_EQ(service_state::snapshot(*state)->shutdown->projects[0].closure, "confirmed");
  EXPECT_TRUE(retry("cmd-1")) << "nothing to retry: the status";
  EXPECT_EQ(service_state::snapshot(*state)->shutdown->attempts, 2u);

  ASSERT_TRUE(finish("cmd-1", false));
  EXPECT_EQ(retry("cmd-1").error(), (ApiErrorBody{"service_stopping", "当前退出状态不允许重试。", 409}));
}

TEST_F(CommandFixture, AcknowledgedFinishFromNeedsAttention) {
  auto scope = make_scope("p1");
  scope.engine->pause_error = CollaborationErrorKind::Busy;
  projects->contexts = {scope.context};
  ASSERT_TRUE(request(request_for(preview())));
  ASSERT_TRUE(settles_to(ServicePhase::NeedsAttention));
  auto finished = finish("cmd-1", true);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->shutdown->acknowledge_unconfirmed);
  EXPECT_NE(get_file(dir.path() / "web-last-shutdown.json").find(R"("acknowledge_unconfirmed":true)"),
            std::string::npos);
  EXPECT_TRUE(*service_state::shutdown_unconfirmed(*state)) << "an acknowledged finish still exits 1";
}

TEST_F(CommandFixture, FinishWaitsForOpenReadinessWork) {
  ASSERT_TRUE(request(request_for(preview())));
  ASSERT_TRUE(settles_to(ServicePhase::ReadyToExit));
  ASSERT_TRUE(projects->registry->add_probe("readiness-control-1", readiness::ProbeEntry{"p1", "default", "i"}));
  EXPECT_EQ(finish("cmd-1", false).error().code, "readiness_shutdown_unconfirmed");
  projects->registry->remove_probe("readiness-control-1");
  EXPECT_TRUE(finish("cmd-1", false));
}

TEST_F(CommandFixture, AttemptsNeverWrap) {
  auto scope = make_scope("p1");
  scope.engine->pause_error = CollaborationErrorKind::Busy;
  projects->contexts = {scope.context};
  ASSERT_TRUE(request(request_for(preview())));
  ASSERT_TRUE(settles_to(ServicePhase::NeedsAttention));
  (*state->lock())->status.shutdown->attempts = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(retry("cmd-1").error(), api_error::kStorageError);
  EXPECT_EQ(phase(), ServicePhase::NeedsAttention);
}

}  // namespace
