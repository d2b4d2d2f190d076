#pragma once
// Material inputs of tasks and runs: the material versions a task revision
// names for its runs to work from (replaced while the revision is still
// free, journalled in `material_commands`), and per run and revision the
// input group that records the turn that delivered the inputs and the turns
// that adopted them. A turn once recorded is never replaced, so delivery
// and adoption may be repeated harmlessly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/material_inputs.hpp"
#include "korvelin-application/materials.hpp"
#include "korvelin-application/service/application_service.hpp"
#include "korvelin-application/task_materials.hpp"

namespace korvelin::application::materials {

// The journalled request: [task id, expected task version, expected inputs
// version, references, principal].
std::string task_inputs_command_request(std::string_view task_id, std::uint64_t expected_task_version,
                                        std::uint64_t expected_inputs_version, const std::vector<MaterialRef>& refs,
                                        const domain::Principal& principal);

// Replaces the inputs of the task's current revision, by the user or the
// task's coordinator, while the revision is free; answers the task's
// material view after the change.
Result<TaskMaterials> set_task_material_inputs(ApplicationService& service, std::string_view caller_key,
                                               std::string_view command_id, std::string_view task_id,
                                               std::uint64_t expected_task_version,
                                               std::uint64_t expected_inputs_version, std::vector<MaterialRef> refs);

// By the run's executor, for its live run at its current revision: without
// references marks the group delivered in `turn_id`, with references marks
// those delivered inputs adopted. Answers the group after the change, with
// whether the run adopted the revision.
Result<MaterialInputGroup> update_run_material_inputs(ApplicationService& service, std::string_view caller_key,
                                                      std::string_view task_id, std::string_view run_id,
                                                      std::uint32_t revision, std::string_view turn_id,
                                                      const std::optional<std::vector<MaterialRef>>& refs);

// The engine's delivery mark, without a principal; a run without a group
// for the revision is no error.
Result<void> rewrite_run_material_input_group(ApplicationService& service, std::string_view task_id,
                                              std::string_view run_id, std::uint32_t revision,
                                              std::string_view turn_id);

}  // namespace korvelin::application::materials
