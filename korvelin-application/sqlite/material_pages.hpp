#pragma once
// The task's material inputs and a run's materials served page by page,
// each list within its item limit and byte budget and the whole page small
// enough to travel as one JSON string in a message of 1 MiB.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/material_inputs.hpp"
#include "korvelin-application/sqlite/store.hpp"

namespace korvelin::application::sqlite {

// Runs are listed newest first, starting before the run named by the
// cursor (InvalidInput when the task has no such run).
Result<TaskMaterialInputsPage> page_task_material_inputs(TaskStore& store, std::string_view task_id,
                                                         std::optional<std::string_view> runs_cursor,
                                                         std::uint16_t runs_limit);
// Input groups newest revision first below the revision cursor; outputs by
// material id and version after the outputs cursor ("m1-" and the hex of
// [task, run, material, version]; InvalidInput when malformed or made for
// another task or run).
Result<RunMaterialsPage> page_run_materials(TaskStore& store, std::string_view task_id, std::string_view run_id,
                                            std::optional<std::uint32_t> revision_cursor,
                                            std::uint16_t input_groups_limit,
                                            std::optional<std::string_view> outputs_cursor,
                                            std::uint16_t outputs_limit);
// NotFound for a run the task lacks.
Result<std::uint64_t> count_run_outputs(TaskStore& store, std::string_view task_id, std::string_view run_id);

// The outputs cursor of the output (material, version) of a task's run.
std::string outputs_cursor_text(std::string_view task_id, std::string_view run_id, std::string_view material_id,
                                std::string_view version);

}  // namespace korvelin::application::sqlite
