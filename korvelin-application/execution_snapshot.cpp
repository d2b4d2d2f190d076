#include "korvelin-application/execution_snapshot.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"

namespace korvelin::application {
namespace {

using namespace json::table;
using json::Field;
using json::Record;

constexpr Field model_fields[] = {field<&ResolvedModel::kind>("kind"), field<&ResolvedModel::id>("id"),
                                  field<&ResolvedModel::source>("source")};
constexpr Record model_form{"ResolvedModel", model_fields};

constexpr Field tools_fields[] = {
    field<&ResolvedTools::strategy>("strategy"),
    field<&ResolvedTools::builtin_tools>("builtin_tools"),
    field<&ResolvedTools::external_mcp>("external_mcp"),
    field<&ResolvedTools::skills>("skills"),
    field<&ResolvedTools::selection_supported>("selection_supported"),
    field<&ResolvedTools::requested_resources>("requested_resources", defaulted, omit_if_empty),
    field<&ResolvedTools::frozen_set>("frozen_set", defaulted, omit_if_none),
};
constexpr Record tools_form{"ResolvedTools", tools_fields};

constexpr Field instance_fields[] = {
    field<&SnapshotInstance::instance_id>("instance_id"),
    field<&SnapshotInstance::version>("version"),
    field<&SnapshotInstance::label>("label"),
    field<&SnapshotInstance::runtime>("runtime"),
    field<&SnapshotInstance::reasoning_effort>("reasoning_effort", defaulted, omit_if_none),
    field<&SnapshotInstance::service_tier>("service_tier", defaulted, omit_if_none),
    field<&SnapshotInstance::fast_mode>("fast_mode", defaulted, omit_if_none),
    field<&SnapshotInstance::ultracode>("ultracode", defaulted, omit_if_none),
};
constexpr Record instance_form{"SnapshotInstance", instance_fields};

constexpr Field snapshot_fields[] = {
    field<&ExecutionSnapshot::template_ref>("template_ref"),
    field<&ExecutionSnapshot::plan_id>("plan_id"),
    field<&ExecutionSnapshot::plan_version>("plan_version"),
    field<&ExecutionSnapshot::step_id>("step_id"),
    field<&ExecutionSnapshot::instance>("instance"),
    field<&ExecutionSnapshot::role>("role"),
    field<&ExecutionSnapshot::mode>("mode"),
    field<&ExecutionSnapshot::model>("model"),
    field<&ExecutionSnapshot::tools>("tools"),
    field<&ExecutionSnapshot::per_run_max_turns>("per_run_max_turns"),
    field<&ExecutionSnapshot::project_max_turns_at_dispatch>("project_max_turns_at_dispatch"),
    field<&ExecutionSnapshot::dependencies>("dependencies"),
    field<&ExecutionSnapshot::native_configuration_source>("native_configuration_source"),
};
constexpr Record snapshot_form{"ExecutionSnapshot", snapshot_fields};

constexpr Field grant_fields[] = {
    field<&RunBudgetGrant::command_id>("command_id"),
    field<&RunBudgetGrant::previous_limit>("previous_limit"),
    field<&RunBudgetGrant::new_limit>("new_limit"),
    field<&RunBudgetGrant::reason>("reason"),
};
constexpr Record grant_form{"RunBudgetGrant", grant_fields};

}  // namespace

const json::Record& describe(json::of<ResolvedModel>) { return model_form; }
const json::Record& describe(json::of<ResolvedTools>) { return tools_form; }
const json::Record& describe(json::of<SnapshotInstance>) { return instance_form; }
const json::Record& describe(json::of<ExecutionSnapshot>) { return snapshot_form; }
const json::Record& describe(json::of<RunBudgetGrant>) { return grant_form; }

namespace customization {

Result<ExecutionSnapshot> snapshot_for_run(const ExecutionSnapshot& authorized, std::vector<DependencyView> dependencies) {
  ExecutionSnapshot run = authorized;
  KV_TRY(run.dependencies, acceptances_from_dependencies(std::move(dependencies)));
  return run;
}

}  // namespace customization
}  // namespace korvelin::application
