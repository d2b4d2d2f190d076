#pragma once
// Materials in numbered versions: the current version of each material and
// one stored record per version, whose origin (task and run) is repeated in
// columns for the run outputs.
#include <optional>
#include <string_view>
#include <vector>

#include "korvelin-application/materials.hpp"
#include "korvelin-application/sqlite/store.hpp"

namespace korvelin::application::sqlite {

// That version (the current one when none is given), with `latest_version`
// set to the current version: NotFound for an unknown material or version,
// InvalidInput for a version text that is not canonical, CorruptStore for a
// record that does not read or a captured digest on anything but a
// workspace file.
Result<StoredMaterial> read_material_version(db::Connection& connection, std::string_view material_id,
                                             std::optional<std::string_view> version);
// The current version, or none for an unknown material.
Result<std::optional<StoredMaterial>> find_material(WriteTransaction& transaction, std::string_view material_id);
// Every material's current view by id, without content text.
Result<std::vector<MaterialView>> list_material_ids(TaskStore& store);
// Every version of one material, newest first, with content text.
Result<std::vector<MaterialView>> list_material_versions(TaskStore& store, std::string_view material_id);
// Makes the record's version current; a version stored already is Storage.
Result<void> insert_material_version(WriteTransaction& transaction, const StoredMaterial& material);

}  // namespace korvelin::application::sqlite
