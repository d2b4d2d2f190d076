#include "korvelin-application/material_inputs.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::application {
namespace {

using namespace json::table;
using json::Field;
using json::Record;

constexpr Field input_fields[] = {
    field<&MaterialInput::material_id>("material_id"),
    field<&MaterialInput::version>("version"),
    field<&MaterialInput::title>("title"),
    field<&MaterialInput::kind>("kind"),
    field<&MaterialInput::delivered_turn_id>("delivered_turn_id"),
    field<&MaterialInput::adopted_turn_id>("adopted_turn_id"),
};
constexpr Record input_form{"MaterialInput", input_fields};

constexpr Field group_fields[] = {
    field<&MaterialInputGroup::revision>("revision"),
    field<&MaterialInputGroup::selection_version>("selection_version"),
    field<&MaterialInputGroup::inputs>("inputs"),
    field<&MaterialInputGroup::delivered_turn_id>("delivered_turn_id"),
    field<&MaterialInputGroup::revision_adopted>("revision_adopted"),
};
constexpr Record group_form{"MaterialInputGroup", group_fields};

constexpr Field run_fields[] = {
    field<&RunMaterials::run_id>("run_id"),
    field<&RunMaterials::revision>("revision"),
    field<&RunMaterials::inputs>("inputs"),
    field<&RunMaterials::outputs>("outputs"),
};
constexpr Record run_form{"RunMaterials", run_fields};

constexpr Field run_summary_fields[] = {
    field<&RunMaterialsSummary::run_id>("run_id"),
    field<&RunMaterialsSummary::revision>("revision"),
    field<&RunMaterialsSummary::adopted_revision>("adopted_revision"),
    field<&RunMaterialsSummary::input_groups_total>("input_groups_total"),
    field<&RunMaterialsSummary::outputs_total>("outputs_total"),
};
constexpr Record run_summary_form{"RunMaterialsSummary", run_summary_fields};

constexpr Field task_page_fields[] = {
    field<&TaskMaterialInputsPage::task_id>("task_id"),
    field<&TaskMaterialInputsPage::task_version>("task_version"),
    field<&TaskMaterialInputsPage::revision>("revision"),
    field<&TaskMaterialInputsPage::version>("version"),
    field<&TaskMaterialInputsPage::inputs>("inputs"),
    field<&TaskMaterialInputsPage::editable>("editable"),
    field<&TaskMaterialInputsPage::edit_blocker>("edit_blocker"),
    field<&TaskMaterialInputsPage::runs>("runs"),
    field<&TaskMaterialInputsPage::runs_total>("runs_total"),
    field<&TaskMaterialInputsPage::runs_next_after>("runs_next_after"),
};
constexpr Record task_page_form{"TaskMaterialInputsPage", task_page_fields};

constexpr Field run_page_fields[] = {
    field<&RunMaterialsPage::task_id>("task_id"),
    field<&RunMaterialsPage::run_id>("run_id"),
    field<&RunMaterialsPage::revision>("revision"),
    field<&RunMaterialsPage::adopted_revision>("adopted_revision"),
    field<&RunMaterialsPage::input_groups>("input_groups"),
    field<&RunMaterialsPage::input_groups_total>("input_groups_total"),
    field<&RunMaterialsPage::input_groups_next_before>("input_groups_next_before"),
    field<&RunMaterialsPage::outputs>("outputs"),
    field<&RunMaterialsPage::outputs_total>("outputs_total"),
    field<&RunMaterialsPage::outputs_next_after>("outputs_next_after"),
};
constexpr Record run_page_form{"RunMaterialsPage", run_page_fields};

}  // namespace

const json::Record& describe(json::of<MaterialInput>) { return input_form; }
const json::Record& describe(json::of<MaterialInputGroup>) { return group_form; }
const json::Record& describe(json::of<RunMaterials>) { return run_form; }
const json::Record& describe(json::of<RunMaterialsSummary>) { return run_summary_form; }
const json::Record& describe(json::of<TaskMaterialInputsPage>) { return task_page_form; }
const json::Record& describe(json::of<RunMaterialsPage>) { return run_page_form; }

}  // namespace korvelin::application
