#pragma once
// An application service over a real lab.sqlite in a temporary directory,
// with the principals the engine would register: the user, the dispatcher,
// the coordinator coord-1, the worker instance w1 and the runtime of run r1
// of task t1.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "korvelin-application/service/task_commands.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-application/tests/store_fixture.hpp"

namespace korvelin::application::testing {

namespace cmd = domain::command;
namespace role = domain::role;
namespace fk = domain::fact_kind;
using domain::Command;
using domain::Fact;
using domain::Principal;
using sqlite::testing::error_of;
using sqlite::testing::kProject;
using sqlite::testing::ok;
using Kind = ApplicationError::Kind;

inline constexpr std::string_view kUser = "user-key";
inline constexpr std::string_view kDispatcher = "dispatcher-key";
inline constexpr std::string_view kCoordinator = "coordinator-coord-1";
inline constexpr std::string_view kWorker = "worker-w1";
inline constexpr std::string_view kRuntime = "runtime-r1";

inline Principal principal(domain::Role r, std::string subject = "lab-channel", std::string project = std::string(kProject)) {
  return Principal{std::move(project), std::move(subject), std::move(r)};
}

inline domain::Requirements requirements() {
  return domain::Requirements{"Goal", "Scope", {"a report"}, {"it is correct"}, std::nullopt};
}

inline Fact fact(domain::FactKind kind, std::string run = "r1", std::uint32_t revision = 1,
                 std::string instance = "w1") {
  return Fact{std::move(run), revision, std::move(instance), std::move(kind)};
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_shared<PrincipalRegistry>();
    registry_->register_principal(std::string(kUser), principal(role::User{}, "local-user"));
    registry_->register_principal(std::string(kDispatcher), principal(role::Dispatcher{}, "lab-dispatcher"));
    registry_->register_principal(std::string(kCoordinator), principal(role::Coordinator{"coord-1"}));
    registry_->register_principal(std::string(kWorker), principal(role::Instance{"w1"}));
    registry_->register_principal(std::string(kRuntime), principal(role::Runtime{"t1", "r1", "w1"}));
    service_.emplace(sqlite::testing::open_store(dir_.file("lab.sqlite")), registry_, handoff_);
  }
  ApplicationService& service() { return *service_; }
  sqlite::db::Connection& c() { return service_->store.connection; }

  Result<CommandResult> run(std::string id, std::optional<std::uint64_t> expected, Command command,
                            std::string_view key = kCoordinator, const TaskCommandCompanions& companions = {},
                            std::string task = "t1") {
    return execute_command(service(), key, TaskCommandRequest{std::move(id), std::move(task), expected, std::move(command)},
                           companions);
  }
  // Create (coord-1 owns t1), authorize a1 for w1 and dispatch r1.
  void dispatched() {
    ASSERT_TRUE(ok(run("c-create", 0, cmd::Create{"coord-1", requirements()})));
    ASSERT_TRUE(ok(run("c-auth", 1, cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}})));
    ASSERT_TRUE(ok(run("c-dispatch", 2, cmd::Dispatch{"r1", "a1", std::nullopt})));
  }
  std::uint64_t version(std::string_view task = "t1") {
    auto loaded = sqlite::load_task(service().store, task);
    EXPECT_TRUE(ok(loaded));
    return loaded ? loaded->version : 0;
  }
  std::int64_t count(std::string_view table) {
    auto n = c().query_one<std::int64_t>("SELECT count(*) FROM " + std::string(table));
    EXPECT_TRUE(n.has_value());
    return n ? *n : -1;
  }
  // What a command can change, as one text.
  std::string contents() {
    std::string text;
    for (const char* table : {"tasks", "task_steps", "commands", "inbox", "outbox", "task_execution_policies",
                              "fine_rule_grants", "dispatch_selection_grants", "execution_grants"}) {
      text += std::string(table) + "=" + std::to_string(count(table)) + ";";
    }
    auto versions = c().query_all<std::string, std::int64_t>("SELECT id,version FROM tasks ORDER BY id");
    if (versions) {
      for (const auto& [id, v] : *versions) text += id + "@" + std::to_string(v) + ";";
    }
    return text;
  }

  sqlite::testing::TempDir dir_;
  std::shared_ptr<PrincipalRegistry> registry_;
  std::shared_ptr<std::atomic<bool>> handoff_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<ApplicationService> service_;
};

}  // namespace korvelin::application::testing
