#pragma once
// The materials of one task: its current revision's input selection with the
// views of the chosen versions, whether that selection may still change, and
// the materials of each of its runs. Journaled as the result of the command
// that sets a task's inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-application/material_inputs.hpp"
#include "korvelin-application/materials.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::application {

// Why the inputs may not change, whenever they may not.
inline constexpr std::string_view kInputsFrozenText =
    "当前要求的输入已冻结或任务状态不允许编辑；新要求获准执行前可选择其输入。";

struct TaskMaterials {
  std::string task_id;
  std::string task_version;  // decimal digits; read as any text
  std::uint32_t revision = 0;
  std::string version;  // the input set's version, "0" before the first
  std::vector<MaterialView> inputs;
  bool editable = false;
  std::optional<std::string> edit_blocker;  // written as null when none
  std::vector<RunMaterials> runs;
  bool operator==(const TaskMaterials&) const = default;
};
const json::Record& describe(json::of<TaskMaterials>);

}  // namespace korvelin::application
