#pragma once
// Plan commands: plans are created and updated as drafts and materialized
// into one task per step, each journalled under its command id in
// `customization_commands` so that a repeated command answers its first
// outcome. A materialization creates every step's task (journalled as a task
// command "plan-create-" + task id), its customization tying it to the plan,
// and with rules a first execution policy per named step, in the one
// transaction that saves the plan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/plan.hpp"
#include "korvelin-application/plan_command.hpp"
#include "korvelin-application/service/application_service.hpp"
#include "korvelin-domain/principal.hpp"

namespace korvelin::application::customization {

// The journalled request: [plan id, expected version, command, principal].
// InvalidInput when the command cannot be written.
Result<std::string> plan_command_request_text(std::string_view plan_id, std::uint64_t expected_version,
                                              const PlanCommand& command, const domain::Principal& principal);

// The plan as stored after the command (or after the command id's first
// execution). The user may do everything; a coordinator may not create from
// a template and materializes only in its own name; other roles are
// Forbidden.
Result<PlanView> execute_plan_command(ApplicationService& service, std::string_view caller_key,
                                      std::string_view command_id, std::string_view plan_id,
                                      std::uint64_t expected_version, PlanCommand command);

// The stored plan of an earlier execution of the command id, none when the
// id is unknown; writes nothing and opens no transaction. Only the user and
// coordinators may ask.
Result<std::optional<PlanView>> replay_command_result(ApplicationService& service, std::string_view caller_key,
                                                      std::string_view command_id, std::string_view plan_id,
                                                      std::uint64_t expected_version, const PlanCommand& command);

}  // namespace korvelin::application::customization
