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

}  // namespace korvelin::application::sqlite
