#include "korvelin-application/task_materials.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::application {
namespace {

using namespace json::table;

constexpr json::Field task_materials_fields[] = {
    field<&TaskMaterials::task_id>("task_id"),
    field<&TaskMaterials::task_version>("task_version"),
    field<&TaskMaterials::revision>("revision"),
    field<&TaskMaterials::version>("version"),
    field<&TaskMaterials::inputs>("inputs"),
    field<&TaskMaterials::editable>("editable"),
    field<&TaskMaterials::edit_blocker>("edit_blocker"),  // absent or null: none
    field<&TaskMaterials::runs>("runs"),
};
constexpr json::Record task_materials{"TaskMaterials", task_materials_fields, json::Unknown::skip};

}  // namespace

const json::Record& describe(json::of<TaskMaterials>) { return task_materials; }

}  // namespace korvelin::application
