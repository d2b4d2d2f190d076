#pragma once
// Fakes of the open projects for the service tests: conversation engines
// whose state and failures a test sets, and an open-projects view over them.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-web/readiness/registry.hpp"
#include "korvelin-web/exec/async_semaphore.hpp"
#include "korvelin-web/service/open_projects_view.hpp"
#include "korvelin-web/service/pump_thread.hpp"
#include "korvelin-web/service/scope_engine.hpp"

namespace korvelin::test {

using vocab::ApplicationError;
using vocab::CollaborationErrorKind;

class FakeEngine final : public web::service::ScopeEngine {
 public:
  FakeEngine(std::string project, std::string conversation) : project_(std::move(project)), conversation_(std::move(conversation)) {}

  // What the engine reports; tests change these between calls.
  web::service::LabStateView lab;
  web::service::QueuedCounts queued;
  std::vector<web::service::TaskScope> tasks;  // ascending ids
  std::vector<std::string> turns;     // active turn states
  std::uint64_t questions = 0;
  std::size_t recoveries = 0;
  bool is_closed = false;
  std::uint64_t conversations = 1;
  std::optional<CollaborationErrorKind> lab_error;
  std::optional<ApplicationError> task_error;
  std::optional<CollaborationErrorKind> record_pause_error;
  std::optional<CollaborationErrorKind> pause_error;
  bool live_work_after_pause = false;
  bool keep_turns_after_pause = false;
  // Calls seen.
  std::atomic<int> record_pause_calls{0};
  std::atomic<int> pause_calls{0};
  std::atomic<int> page_calls{0};

  std::string project_id() const override { return project_; }
  std::string conversation_id() const override { return conversation_; }
  std::string conversation_name() const override { return "对话 " + conversation_; }
  std::string project_name() const override { return "Project " + project_; }
  std::filesystem::path workspace() const override { return "/work/" + project_; }
  bool closed() const override { return is_closed; }
  std::uint64_t conversation_count() const override { return conversations; }

  std::expected<web::service::LabStateView, CollaborationErrorKind> read_lab_state() override {
    if (lab_error) return std::unexpected(*lab_error);
    return lab;
  }
  std::expected<web::service::QueuedCounts, CollaborationErrorKind> queued_counts_by_target() override { return queued; }
  std::expected<web::service::TaskPage, ApplicationError> page_task_ids(const std::optional<std::string>& cursor,
                                                              std::size_t page_size) override {
    ++page_calls;
    if (task_error) return std::unexpected(*task_error);
    web::service::TaskPage page;
    for (const auto& task : tasks) {
      if (cursor && task.task_id <= *cursor) continue;
      if (page.tasks.size() == page_size) {
        page.next_cursor = page.tasks.back().task_id;
        break;
      }
      page.tasks.push_back(task);
    }
    return page;
  }
  std::expected<std::vector<std::string>, CollaborationErrorKind> active_turn_states() override { return turns; }
  std::expected<std::uint64_t, CollaborationErrorKind> open_question_count() override { return questions; }
  std::expected<std::size_t, CollaborationErrorKind> recovery_item_count() override { return recoveries; }
  std::expected<void, CollaborationErrorKind> record_service_pause() override {
    ++record_pause_calls;
    if (record_pause_error) return std::unexpected(*record_pause_error);
    lab.paused = true;
    return {};
  }
  std::expected<void, CollaborationErrorKind> pause_for_service() override {
    ++pause_calls;
    if (pause_error) return std::unexpected(*pause_error);
    lab.paused = true;
    if (!live_work_after_pause && !keep_turns_after_pause) turns.clear();
    return {};
  }
  std::expected<bool, CollaborationErrorKind> service_pause_status() override { return live_work_after_pause; }

 private:
  std::string project_;
  std::string conversation_;
};

struct FakeScope {
  std::shared_ptr<FakeEngine> engine;
  web::service::ScopeContext context;
};

inline FakeScope make_scope(std::string project, std::string conversation = "default") {
  FakeScope scope;
  scope.engine = std::make_shared<FakeEngine>(std::move(project), std::move(conversation));
  scope.context.engine =
      std::make_shared<support::Poisonable<std::shared_ptr<web::service::ScopeEngine>>>(scope.engine);
  scope.context.store_permits = web::exec::AsyncSemaphore::create(web::exec::kStoreWorkPermits);
  return scope;
}

class FakeProjects final : public web::service::OpenProjectsView {
 public:
  std::vector<web::service::ScopeContext> contexts;
  bool contexts_fail = false;
  std::atomic<int> close_calls{0};
  std::atomic<int> browser_shutdowns{0};
  std::atomic<int> pumped{0};
  std::shared_ptr<web::readiness::ReadinessRegistry> registry = std::make_shared<web::readiness::ReadinessRegistry>();
  std::shared_ptr<web::service::PumpWakeSignal> wake = std::make_shared<web::service::PumpWakeSignal>();

  std::expected<std::vector<web::service::ScopeContext>, web::service::ServiceError> all_contexts() override {
    if (contexts_fail) return std::unexpected(web::service::ServiceError::Storage);
    return contexts;
  }
  void close_for_shutdown() override {
    ++close_calls;
    wake->wake();
  }
  boost::asio::awaitable<void> await_registered_tasks() override { co_return; }
  boost::asio::awaitable<void> await_tracked_tasks() override { co_return; }
  void pump_open_projects(const std::vector<web::service::ScopeContext>&) override { ++pumped; }
  void automations_tick(std::uint64_t) override {}
  bool automations_quiet_for_next_wait(std::uint64_t) override { return true; }
  bool publish_feed_changes(web::service::FeedMemory&, const std::vector<web::service::ScopeContext>&) override { return true; }
  boost::asio::awaitable<void> shutdown_browser() override {
    ++browser_shutdowns;
    co_return;
  }
  web::readiness::ReadinessRegistry& readiness() override { return *registry; }
  web::service::PumpWakeSignal& pump_wake() override { return *wake; }
  std::shared_ptr<web::service::PumpWakeSignal> pump_wake_handle() override { return wake; }
};

// Runs a coroutine on its own I/O thread and gives its result.
template <class T>
T run_coroutine(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  return future.get();
}

}  // namespace korvelin::test
