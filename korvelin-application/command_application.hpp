#pragma once
// The one place where a task command meets a task: whether the acting
// principal may issue it, the checks of the ids and numbers it carries, and
// the one task operation it stands for. Live execution and replay of stored
// steps run this same code, so a step that passed once passes again.
// Nothing here keeps state or touches storage.
#include "korvelin-application/records.hpp"
#include "korvelin-domain/principal.hpp"
#include "korvelin-domain/task.hpp"
#include "korvelin-domain/task_records.hpp"

#include <optional>
#include <string>

namespace korvelin::application::records {

// Whether the role is the task's coordinator, acting as coordinator or as
// instance.
bool owns_task(const domain::Role& role, const domain::task::Task& task);

// Success or Forbidden. For `Create` the task is the one just made from the
// command.
Result<void> authorize_principal(const domain::Role& role, const domain::task::Task& task,
                                 const domain::Command& command);

// Applies every command but `Create` and `ReconcileFact` (CorruptStore: the
// callers handle those themselves). Nothing is changed before every check
// has passed; a task refusal comes back as `Domain`.
Result<void> apply_command(domain::task::Task& task, const domain::Command& command,
                           const domain::Principal& principal);

// The instance on whose behalf a change is made: none for the user, the
// checked instance of a coordinator or instance role; Forbidden for the
// runtime, session runtime and dispatcher roles.
Result<std::optional<std::string>> principal_actor(const domain::Principal& principal);

// The task's requirements from a command's; Fine rules are validated here
// but kept by the task store, not by the task.
Result<domain::task::Requirements> requirements_from_input(const domain::Requirements& input);

}  // namespace korvelin::application::records
