#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "korvelin-web/routes/runtime_views.hpp"
#include "korvelin-web/service/no_open_projects.hpp"
#include "korvelin-web/tests/routes_test_support.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;

using testing::request_text;
using Kind = vocab::CollaborationErrorKind;

class FakeProcesses final : public ObservedProcesses {
 public:
  explicit FakeProcesses(std::optional<ProcessResourceReading> reading) : reading_(std::move(reading)) {}
  std::optional<ProcessResourceReading> sample() override { return reading_; }

 private:
  std::optional<ProcessResourceReading> reading_;
};

class FakeEngine final : public RuntimeViewEngine {
 public:
  std::optional<Kind> failure;
  std::shared_ptr<ObservedProcesses> processes;
  // Each observation names its attempt by how many reads came before it
  // when `moving`, so a second read differs from the first.
  bool moving = false;

  std::expected<NativeBackgroundView, Kind> native_background_view(const ViewScope& scope) override {
    if (failure) return std::unexpected(*failure);
    NativeBackgroundView view;
    view.project_id = "p";
    view.conversation_id = "default";
    view.scope = scope;
    return view;
  }
  std::expected<NativeQuotaView, Kind> native_quota_view(const ViewScope& scope) override {
    if (failure) return std::unexpected(*failure);
    NativeQuotaView view;
    view.project_id = "p";
    view.conversation_id = "default";
    view.scope = scope;
    view.attempts.push_back({"a1", "s1", "i1", true, std::nullopt});
    return view;
  }
  std::expected<ProcessObservation, Kind> process_observation(const ViewScope& scope) override {
    if (failure) return std::unexpected(*failure);
    const int read = reads_++;
    ProcessObservation observation;
    observation.owner.project_id = "p";
    observation.owner.conversation_id = "default";
    observation.owner.scope = scope;
    observation.owner.state = processes ? ProcessObservationState::Observing : ProcessObservationState::NotRunning;
    observation.owner.instance_id = "i1";
    observation.owner.session_id = "s1";
    observation.owner.attempt_id = moving ? "attempt-" + std::to_string(read) : "attempt-0";
    observation.processes = processes;
    return observation;
  }

 private:
  std::atomic<int> reads_{0};
};

class FakeProjects final : public RuntimeViewProjects {
 public:
  std::map<std::string, RuntimeViewContext, std::less<>> open;
  std::expected<RuntimeViewContext, ServiceError> require_open_project(std::string_view project_id) override {
    const auto found = open.find(project_id);
    if (found == open.end()) return std::unexpected(ServiceError::ProjectNotOpen);
    return found->second;
  }
};

server::Handler view_handler(std::shared_ptr<RuntimeViewProjects> projects, exec::BlockingPool& pool) {
  return testing::routes_handler([&](routes::RouteTable& table) { routes::add_runtime_view_routes(table, projects); },
                                 pool);
}

class RuntimeViews : public ::testing::Test {
 protected:
  RuntimeViews() {
    projects_->open.emplace("p", RuntimeViewContext{engine_lock_, permits_});
  }
  testing::Answer get(std::string_view target, std::string_view method = "GET") {
    testing::RawClient client(served_.port());
    return client.exchange(request_text(method, target, {"Host: " + served_.host()}), method == "HEAD");
  }

  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  std::shared_ptr<support::Poisonable<std::shared_ptr<RuntimeViewEngine>>> engine_lock_ =
      std::make_shared<support::Poisonable<std::shared_ptr<RuntimeViewEngine>>>(engine_);
  std::shared_ptr<exec::AsyncSemaphore> permits_ = exec::AsyncSemaphore::create(64);
  std::shared_ptr<FakeProjects> projects_ = std::make_shared<FakeProjects>();
  exec::BlockingPool pool_{8};
  testing::ServedHandler served_{view_handler(projects_, pool_)};
};

TEST(RuntimeViewsToday, EveryProjectIsNotOpen) {
  // The assembled service's routes over a map that has opened no project.
  routes::RouteContext context;
  context.open_projects = std::make_shared<NoOpenProjects>();
  testing::ServedHandler served(
      testing::routes_handler([&](routes::RouteTable& table) { routes::runtime_view_routes(table, context); }));
  for (std::string_view view : {"native-background", "native-quota", "process-resources"}) {
    for (const std::string& prefix : {std::string("/api/v1/projects/p/"), std::string("/api/v1/projects/p/tasks/t/runs/r/")}) {
      SCOPED_TRACE(prefix + std::string(view));
      testing::RawClient client(served.port());
      const auto answer = client.exchange(request_text("GET", prefix + std::string(view), {"Host: " + served.host()}));
      EXPECT_EQ(answer.result_int(), 409);
      EXPECT_EQ(answer.body(), R"({"error":{"code":"invalid_transition","message":"请先打开此项目。"}})");
    }
  }
}

TEST_F(RuntimeViews, ScopesComeFromThePath) {
  auto answer = get("/api/v1/projects/p/native-background");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), R"({"project_id":"p","conversation_id":"default","scope":{"kind":"coordinator"},)"
                           R"("source":null,"coverage":"reported_only","attempts":[]})");
  answer = get("/api/v1/projects/p/tasks/task%2D1/runs/run-2/native-quota");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(),
            R"({"project_id":"p","conversation_id":"default","scope":{"kind":"run","task_id":"task-1","run_id":"run-2"},)"
            R"("coverage":"reported_only","attempts":[{"attempt_id":"a1","session_id":"s1","instance_id":"i1",)"
            R"("observation_current":true,"evidence":null}]})");
  answer = get("/api/v1/projects/p/native-quota", "HEAD");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(get("/api/v1/projects/other/native-quota").result_int(), 409);
}

TEST_F(RuntimeViews, FailuresAnswerThroughTheErrorTable) {
  engine_->failure = Kind::NotFound;
  auto answer = get("/api/v1/projects/p/tasks/t/runs/r/native-background");
  EXPECT_EQ(answer.result_int(), 404);
  EXPECT_EQ(answer.body(), R"({"error":{"code":"not_found","message":"未找到项目或记录。"}})");
  engine_->failure = Kind::InvalidInput;
  EXPECT_EQ(get("/api/v1/projects/p/process-resources").result_int(), 400);

  engine_->failure.reset();
  engine_lock_->poison();
  for (std::string_view view : {"native-background", "native-quota", "process-resources"}) {
    answer = get("/api/v1/projects/p/" + std::string(view));
    EXPECT_EQ(answer.result_int(), 500);
    EXPECT_EQ(answer.body(), R"({"error":{"code":"storage_error","message":"无法读取或保存状态，请检查服务后重试。"}})");
  }
}

TEST_F(RuntimeViews, NoFreePermitWithinTwoSecondsIsBusy) {
  auto held = permits_->acquire_blocking(64);
  ASSERT_TRUE(held.has_value());
  const auto started = std::chrono::steady_clock::now();
  const auto answer = get("/api/v1/projects/p/native-quota");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(answer.result_int(), 503);
  EXPECT_EQ(answer.body(), R"({"error":{"code":"busy","message":"状态暂时繁忙，请保留原请求并重试。"}})");
  held.reset();
  EXPECT_EQ(get("/api/v1/projects/p/native-quota").result_int(), 200);
  permits_->close();  // closed permits answer at once
  EXPECT_EQ(get("/api/v1/projects/p/process-resources").result_int(), 503);
}

TEST_F(RuntimeViews, ProcessResourcesSayWhetherTheReadingIsCurrent) {
  ProcessResourceReading reading;
  reading.source = "linux_proc";
  reading.state = ProcessReadingState::Observed;
  reading.process_count = 1;
  reading.processes.push_back({7, std::nullopt, true, 12.5, 1000u, 1024u});
  engine_->processes = std::make_shared<FakeProcesses>(reading);

  auto answer = get("/api/v1/projects/p/tasks/t/runs/r/process-resources");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(),
            R"({"project_id":"p","conversation_id":"default","scope":{"kind":"run","task_id":"t","run_id":"r"},)"
            R"("state":"observing","instance_id":"i1","session_id":"s1","attempt_id":"attempt-0",)"
            R"("observation_current":true,"reading":{"source":"linux_proc","state":"observed","observed_at_ms":null,)"
            R"("cpu_percent":null,"memory_bytes":null,"sample_interval_ms":null,"process_count":1,)"
            R"("uncertain_process_count":0,"list_truncated":false,"processes":[{"pid":7,"parent_pid":null,)"
            R"("root":true,"cpu_percent":12.5,"cpu_interval_ms":1000,"memory_bytes":1024}]}})");

  // The observation moved on while the processes were sampled.
  engine_->moving = true;
  answer = get("/api/v1/projects/p/process-resources");
  EXPECT_NE(answer.body().find(R"("observation_current":false,"reading":{"source":"linux_proc")"), std::string::npos)
      << answer.body();

  // A sampler that gives no reading, and an observation without processes.
  engine_->moving = false;
  engine_->processes = std::make_shared<FakeProcesses>(std::nullopt);
  answer = get("/api/v1/projects/p/process-resources");
  EXPECT_TRUE(answer.body().ends_with(R"("observation_current":true,"reading":null})")) << answer.body();
  engine_->processes.reset();
  answer = get("/api/v1/projects/p/process-resources");
  EXPECT_NE(answer.body().find(R"("state":"not_running")"), std::string::npos);
  EXPECT_TRUE(answer.body().ends_with(R"("reading":null})")) << answer.body();
}

}  // namespace
}  // namespace korvelin::web
