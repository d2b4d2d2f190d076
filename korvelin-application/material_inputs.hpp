#pragma once
// Material inputs: the material versions a task revision gives its runs,
// as copied into each run at dispatch and per later revision, and the two
// pages that list them. Whether the current revision's inputs may still
// change is the task's own rule (`Task::current_revision_is_free`).
#include "korvelin-application/materials.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::application {

struct MaterialInput {
  std::string material_id;
  std::string version;
  std::string title;  // copied from the referenced version
  std::string kind;
  std::optional<std::string> delivered_turn_id;
  std::optional<std::string> adopted_turn_id;
  bool operator==(const MaterialInput&) const = default;
};
const json::Record& describe(json::of<MaterialInput>);

struct MaterialInputGroup {
  std::uint32_t revision = 0;
  std::optional<std::string> selection_version;
  std::vector<MaterialInput> inputs;
  std::optional<std::string> delivered_turn_id;
  bool revision_adopted = false;
  bool operator==(const MaterialInputGroup&) const = default;
};
const json::Record& describe(json::of<MaterialInputGroup>);

struct RunMaterials {
  std::string run_id;
  std::uint32_t revision = 0;
  std::vector<MaterialInput> inputs;
  std::vector<MaterialView> outputs;  // empty when written at dispatch
  bool operator==(const RunMaterials&) const = default;
};
const json::Record& describe(json::of<RunMaterials>);

struct RunMaterialsSummary {
  std::string run_id;
  std::uint32_t revision = 0;
  std::uint32_t adopted_revision = 0;
  std::uint64_t input_groups_total = 0;
  std::uint64_t outputs_total = 0;
  bool operator==(const RunMaterialsSummary&) const = default;
};
const json::Record& describe(json::of<RunMaterialsSummary>);

struct TaskMaterialInputsPage {
  std::string task_id;
  std::string task_version;
  std::uint32_t revision = 0;
  std::string version;
  std::vector<MaterialSummary> inputs;
  bool editable = false;
  std::optional<std::string> edit_blocker;
  std::vector<RunMaterialsSummary> runs;  // newest first
  std::uint64_t runs_total = 0;
  std::optional<std::string> runs_next_after;
  bool operator==(const TaskMaterialInputsPage&) const = default;
};
const json::Record& describe(json::of<TaskMaterialInputsPage>);

struct RunMaterialsPage {
  std::string task_id;
  std::string run_id;
  std::uint32_t revision = 0;
  std::uint32_t adopted_revision = 0;
  std::vector<MaterialInputGroup> input_groups;  // newest revision first
  std::uint64_t input_groups_total = 0;
  std::optional<std::uint32_t> input_groups_next_before;
  std::vector<MaterialSummary> outputs;
  std::uint64_t outputs_total = 0;
  std::optional<std::string> outputs_next_after;
  bool operator==(const RunMaterialsPage&) const = default;
};
const json::Record& describe(json::of<RunMaterialsPage>);

}  // namespace korvelin::application
