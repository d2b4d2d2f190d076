#pragma once
// A task store with tasks moved by commands the way the application service
// runs them (load or create, authorize, apply, append, commit), for the
// tests of everything kept beside tasks.
#include "korvelin-application/command_application.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-application/tests/store_fixture.hpp"

namespace korvelin::application::sqlite::testing {

namespace cmd = domain::command;
using domain::Command;
using domain::Principal;

inline domain::Requirements requirements(std::optional<domain::FineToolRules> rules = std::nullopt) {
  return domain::Requirements{"goal", "scope", {"a report"}, {"it is correct"}, std::move(rules)};
}
inline domain::FineToolRules approved(std::string root) {
  return domain::FineToolRules{domain::fine_tool_rules::TaskApproved{{std::move(root)}, {}}};
}
inline const domain::FineToolRules kAllAsk{domain::fine_tool_rules::AllAsk{}};

class StoreTaskSteps : public ::testing::Test {
 protected:
  void SetUp() override { store_.emplace(open_store(dir_.file("lab.sqlite"))); }
  TaskStore& store() { return *store_; }
  db::Connection& c() { return store_->connection; }
  static Principal user() { return Principal{std::string(kProject), "u", domain::Role{domain::role::User{}}}; }

  // Runs one command as the application service would: load or create,
  // authorize, apply, append, commit. Answers the new version.
  Result<std::uint64_t> run(std::string_view task_id, std::uint64_t expected, std::optional<Command> command,
                            const Principal& principal = user()) {
    KV_TRY(WriteTransaction transaction, begin_immediate(store()));
    std::optional<domain::task::Task> task;
    if (command && std::holds_alternative<cmd::Create>(*command)) {
      const auto& create = std::get<cmd::Create>(*command);
      KV_TRY(auto built, records::requirements_from_input(create.requirements));
      task = domain::task::Task::create(std::string(kProject), std::string(task_id), create.coordinator,
                                        std::move(built));
    } else {
      KV_TRY(LoadedTask loaded, replay_task(transaction.connection(), kProject, task_id));
      task = std::move(loaded.task);
      if (command) {
        KV_TRY_VOID(records::authorize_principal(principal.role, *task, *command));
        KV_TRY_VOID(records::apply_command(*task, *command, principal));
      }
    }
    KV_TRY(const std::uint64_t version, append_task_step(transaction, *task, expected, command, principal));
    KV_TRY_VOID(commit(std::move(transaction)));
    return version;
  }
  Result<std::uint64_t> create(std::string_view task_id, std::optional<domain::FineToolRules> rules = std::nullopt) {
    return run(task_id, 0, Command{cmd::Create{std::nullopt, requirements(std::move(rules))}});
  }
  std::string load_error(std::string_view task_id = "t1") { return error_of(load_task(store(), task_id)); }

  TempDir dir_;
  std::optional<TaskStore> store_;
};

}  // namespace korvelin::application::sqlite::testing
