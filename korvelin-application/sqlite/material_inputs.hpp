#pragma once
// The input selection of each task revision and the one input group per run
// and revision, which records the turn that delivered the inputs and the
// turns that adopted them. Nothing here rebuilds a task.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "korvelin-application/material_inputs.hpp"
#include "korvelin-application/materials.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-application/task_materials.hpp"

namespace korvelin::application::sqlite {

// The selection version (0 without a row) and its references.
Result<std::pair<std::int64_t, std::vector<MaterialRef>>> read_task_material_inputs(db::Connection& connection,
                                                                                   std::string_view task_id,
                                                                                   std::uint32_t revision);
Result<void> upsert_task_material_inputs(WriteTransaction& transaction, std::string_view task_id,
                                         std::uint32_t revision, std::int64_t selection_version,
                                         const std::vector<MaterialRef>& refs);
// The input a run receives for a reference: the referenced version's title
// and kind, not yet delivered or adopted.
Result<MaterialInput> material_input_from_ref(db::Connection& connection, const MaterialRef& ref);
// The group of the run at `revision` from that revision's selection now;
// an existing group stays as it is.
Result<void> insert_run_material_input_group(WriteTransaction& transaction, std::string_view task_id,
                                             std::string_view run_id, std::uint32_t revision);
// Without references: marks every undelivered input (and the group)
// delivered in `turn_id`. With references: marks those delivered inputs
// adopted; Forbidden when one matches no delivered input or the group is
// missing or empty.
Result<void> update_run_material_input_group(WriteTransaction& transaction, std::string_view task_id,
                                             std::string_view run_id, std::uint32_t revision,
                                             std::string_view turn_id,
                                             const std::optional<std::vector<MaterialRef>>& refs);
Result<std::optional<MaterialInputGroup>> read_run_material_input_group(db::Connection& connection,
                                                                        std::string_view task_id,
                                                                        std::string_view run_id,
                                                                        std::uint32_t revision);

// ---- views assembled for readers, in the caller's transaction

struct RevisionMaterialInputs {
  std::string version;  // decimal text, "0" without a selection
  std::vector<MaterialRef> refs;
  std::uint32_t revision = 0;
};

// NotFound for a revision the task does not have.
Result<RevisionMaterialInputs> task_revision_material_inputs(db::Connection& connection, std::string_view project_id,
                                                             std::string_view task_id, std::uint32_t revision);
Result<TaskMaterials> check_task_material_inputs(db::Connection& connection, std::string_view project_id,
                                                 std::string_view task_id);
// The group with `revision_adopted` set from the run (its dispatched
// revision alone does not count); NotFound for a run the task lacks.
Result<std::optional<MaterialInputGroup>> run_material_input_groups(db::Connection& connection,
                                                                    std::string_view project_id,
                                                                    std::string_view task_id,
                                                                    std::string_view run_id, std::uint32_t revision);
// The run's inputs (its group's when one exists for its revision) and the
// material versions it produced, without content text.
Result<RunMaterials> read_run_materials(db::Connection& connection, std::string_view project_id,
                                        std::string_view task_id, std::string_view run_id);

}  // namespace korvelin::application::sqlite
