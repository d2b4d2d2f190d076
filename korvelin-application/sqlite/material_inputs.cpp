#include "korvelin-application/sqlite/material_inputs.hpp"

#include <algorithm>
#include <tuple>

#include "korvelin-application/sqlite/materials.hpp"
#include "korvelin-application/sqlite/stored.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"

namespace korvelin::application::sqlite {

Result<std::pair<std::int64_t, std::vector<MaterialRef>>> read_task_material_inputs(db::Connection& connection,
                                                                                   std::string_view task_id,
                                                                                   std::uint32_t revision) {
  KV_TRY(auto row, mapped(connection.query_optional<std::int64_t, std::string>(
                       "SELECT version,refs FROM task_material_inputs WHERE task_id=?1 AND revision=?2", task_id,
                       revision)));
  if (!row) return std::pair{std::int64_t{0}, std::vector<MaterialRef>{}};
  KV_TRY(std::vector<MaterialRef> refs, read_stored<std::vector<MaterialRef>>(std::get<1>(*row)));
  return std::pair{std::get<0>(*row), std::move(refs)};
}

Result<void> upsert_task_material_inputs(WriteTransaction& transaction, std::string_view task_id,
                                         std::uint32_t revision, std::int64_t selection_version,
                                         const std::vector<MaterialRef>& refs) {
  KV_TRY_VOID(mapped(transaction.connection().execute(
      "INSERT INTO task_material_inputs(task_id,revision,version,refs) VALUES(?1,?2,?3,?4) ON CONFLICT(task_id,revision) "
      "DO UPDATE SET version=excluded.version,refs=excluded.refs",
      task_id, revision, selection_version, json::to_text(refs))));
  return {};
}

Result<MaterialInput> material_input_from_ref(db::Connection& connection, const MaterialRef& ref) {
  KV_TRY(const StoredMaterial stored, read_material_version(connection, ref.material_id, ref.version));
  return MaterialInput{ref.material_id, ref.version, stored.view.title, stored.view.kind, std::nullopt, std::nullopt};
}

Result<void> insert_run_material_input_group(WriteTransaction& transaction, std::string_view task_id,
                                             std::string_view run_id, std::uint32_t revision) {
  db::Connection& connection = transaction.connection();
  KV_TRY(const auto existing, read_run_material_input_group(connection, task_id, run_id, revision));
  if (existing) return {};
  KV_TRY(const auto selection, read_task_material_inputs(connection, task_id, revision));
  MaterialInputGroup group;
  group.revision = revision;
  group.selection_version = std::to_string(selection.first);
  for (const MaterialRef& ref : selection.second) {
    KV_TRY(MaterialInput input, material_input_from_ref(connection, ref));
    group.inputs.push_back(std::move(input));
  }
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO run_material_input_groups(task_id,run_id,revision,record) VALUES(?1,?2,?3,?4)", task_id, run_id,
      revision, json::to_text(group))));
  return {};
}

Result<void> update_run_material_input_group(WriteTransaction& transaction, std::string_view task_id,
                                             std::string_view run_id, std::uint32_t revision,
                                             std::string_view turn_id,
                                             const std::optional<std::vector<MaterialRef>>& refs) {
  db::Connection& connection = transaction.connection();
  KV_TRY(std::optional<MaterialInputGroup> group, read_run_material_input_group(connection, task_id, run_id, revision));
  if (!group) {
    if (refs && !refs->empty()) return std::unexpected(ApplicationError::Forbidden);
    return {};
  }
  const auto matches = [](const MaterialInput& input, const MaterialRef& ref) {
    return input.material_id == ref.material_id && input.version == ref.version;
  };
  if (!refs) {
    for (MaterialInput& input : group->inputs) {
      if (!input.delivered_turn_id) input.delivered_turn_id = std::string(turn_id);
    }
    if (!group->delivered_turn_id) group->delivered_turn_id = std::string(turn_id);
  } else {
    if (!refs->empty()) {
      if (group->inputs.empty()) return std::unexpected(ApplicationError::Forbidden);
      for (const MaterialRef& ref : *refs) {
        const bool delivered = std::ranges::any_of(group->inputs, [&](const MaterialInput& input) {
          return matches(input, ref) && input.delivered_turn_id.has_value();
        });
        if (!delivered) return std::unexpected(ApplicationError::Forbidden);
      }
    }
    for (MaterialInput& input : group->inputs) {
      const bool named = std::ranges::any_of(*refs, [&](const MaterialRef& ref) { return matches(input, ref); });
      if (named && !input.adopted_turn_id) input.adopted_turn_id = std::string(turn_id);
    }
  }
  KV_TRY_VOID(mapped(connection.execute(
      "UPDATE run_material_input_groups SET record=?1 WHERE task_id=?2 AND run_id=?3 AND revision=?4",
      json::to_text(*group), task_id, run_id, revision)));
  return {};
}

Result<std::optional<MaterialInputGroup>> read_run_material_input_group(db::Connection& connection,
                                                                        std::string_view task_id,
                                                                        std::string_view run_id,
                                                                        std::uint32_t revision) {
  return query_stored<MaterialInputGroup>(
      connection, "SELECT record FROM run_material_input_groups WHERE task_id=?1 AND run_id=?2 AND revision=?3",
      task_id, run_id, revision);
}

namespace {

// A run's materials from the task as already rebuilt.
Result<RunMaterials> run_materials_of(db::Connection& connection, std::string_view task_id,
                                      const domain::task::Run& run) {
  KV_TRY(std::optional<RunMaterials> stored,
         query_stored<RunMaterials>(connection,
                                    "SELECT record FROM run_material_inputs WHERE task_id=?1 AND run_id=?2", task_id,
                                    run.id));
  RunMaterials materials = stored ? std::move(*stored) : RunMaterials{run.id, run.dispatched_revision, {}, {}};
  KV_TRY(const std::optional<MaterialInputGroup> group,
         read_run_material_input_group(connection, task_id, run.id, materials.revision));
  if (group) materials.inputs = group->inputs;
  KV_TRY(const std::vector<StoredMaterial> outputs,
         query_all_stored<StoredMaterial>(
             connection, "SELECT record FROM material_versions WHERE task_id=?1 AND run_id=?2 ORDER BY material_id,version",
             task_id, run.id));
  materials.outputs.clear();
  for (const StoredMaterial& output : outputs) {
    KV_TRY(StoredMaterial current, read_material_version(connection, output.view.material_id, output.view.version));
    current.view.content.text.reset();
    materials.outputs.push_back(std::move(current.view));
  }
  return materials;
}

}  // namespace

Result<RevisionMaterialInputs> task_revision_material_inputs(db::Connection& connection, std::string_view project_id,
                                                             std::string_view task_id, std::uint32_t revision) {
  KV_TRY(const LoadedTask loaded, replay_task(connection, project_id, task_id));
  const auto& revisions = loaded.task.revisions;
  if (std::ranges::none_of(revisions, [&](const auto& each) { return each.number == revision; })) {
    return std::unexpected(ApplicationError::NotFound);
  }
  KV_TRY(auto selection, read_task_material_inputs(connection, task_id, revision));
  return RevisionMaterialInputs{std::to_string(selection.first), std::move(selection.second), revision};
}

Result<TaskMaterials> check_task_material_inputs(db::Connection& connection, std::string_view project_id,
                                                 std::string_view task_id) {
  KV_TRY(const LoadedTask loaded, replay_task(connection, project_id, task_id));
  const domain::task::Task& task = loaded.task;
  TaskMaterials materials;
  materials.task_id = task.id;
  materials.task_version = std::to_string(loaded.version);
  materials.revision = task.current_revision();
  KV_TRY(const auto selection, read_task_material_inputs(connection, task_id, materials.revision));
  materials.version = std::to_string(selection.first);
  materials.editable = task.current_revision_is_free();
  if (!materials.editable) materials.edit_blocker = std::string(kInputsFrozenText);
  for (const MaterialRef& ref : selection.second) {
    KV_TRY(StoredMaterial stored, read_material_version(connection, ref.material_id, ref.version));
    stored.view.content.text.reset();
    materials.inputs.push_back(std::move(stored.view));
  }
  for (const domain::task::Run& run : task.runs) {
    KV_TRY(RunMaterials run_materials, run_materials_of(connection, task_id, run));
    materials.runs.push_back(std::move(run_materials));
  }
  return materials;
}

Result<std::optional<MaterialInputGroup>> run_material_input_groups(db::Connection& connection,
                                                                    std::string_view project_id,
                                                                    std::string_view task_id,
                                                                    std::string_view run_id, std::uint32_t revision) {
  KV_TRY(const LoadedTask loaded, replay_task(connection, project_id, task_id));
  const domain::task::Run* run = loaded.task.find_run(run_id);
  if (run == nullptr) return std::unexpected(ApplicationError::NotFound);
  KV_TRY(std::optional<MaterialInputGroup> group, read_run_material_input_group(connection, task_id, run_id, revision));
  if (group) group->revision_adopted = std::ranges::find(run->adopted_revisions, revision) != run->adopted_revisions.end();
  return group;
}

Result<RunMaterials> read_run_materials(db::Connection& connection, std::string_view project_id,
                                        std::string_view task_id, std::string_view run_id) {
  KV_TRY(const LoadedTask loaded, replay_task(connection, project_id, task_id));
  const domain::task::Run* run = loaded.task.find_run(run_id);
  if (run == nullptr) return std::unexpected(ApplicationError::NotFound);
  return run_materials_of(connection, task_id, *run);
}

}  // namespace korvelin::application::sqlite
