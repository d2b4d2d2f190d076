#include "korvelin-application/sqlite/materials.hpp"

#include "korvelin-application/sqlite/stored.hpp"
#include "korvelin-vocab/version_text.hpp"

namespace korvelin::application::sqlite {

Result<StoredMaterial> read_material_version(db::Connection& connection, std::string_view material_id,
                                             std::optional<std::string_view> version) {
  KV_TRY(const std::optional<std::int64_t> current,
         mapped(connection.query_optional<std::int64_t>("SELECT version FROM materials WHERE id=?1", material_id)));
  if (!current) return std::unexpected(ApplicationError::NotFound);
  std::int64_t wanted = *current;
  if (version) {
    KV_TRY(const std::uint64_t parsed, vocab::records::parse_version_text(*version));
    wanted = static_cast<std::int64_t>(parsed);
  }
  KV_TRY(std::optional<StoredMaterial> stored,
         query_stored<StoredMaterial>(connection,
                                      "SELECT record FROM material_versions WHERE material_id=?1 AND version=?2",
                                      material_id, wanted));
  if (!stored) return std::unexpected(ApplicationError::NotFound);
  if (stored->captured_digest && stored->view.kind != "workspace_file") {
    return std::unexpected(ApplicationError::CorruptStore);
  }
  stored->view.latest_version = std::to_string(*current);
  return std::move(*stored);
}

Result<std::optional<StoredMaterial>> find_material(WriteTransaction& transaction, std::string_view material_id) {
  auto stored = read_material_version(transaction.connection(), material_id, std::nullopt);
  if (!stored && stored.error() == ApplicationError::NotFound) return std::optional<StoredMaterial>{};
  if (!stored) return std::unexpected(stored.error());
  return std::optional<StoredMaterial>{std::move(*stored)};
}

Result<std::vector<MaterialView>> list_material_ids(TaskStore& store) {
  KV_TRY(const std::vector<std::string> ids,
         mapped(store.connection.query_all<std::string>("SELECT id FROM materials ORDER BY id")));
  std::vector<MaterialView> views;
  views.reserve(ids.size());
  for (const std::string& id : ids) {
    KV_TRY(StoredMaterial stored, read_material_version(store.connection, id, std::nullopt));
    stored.view.content.text.reset();
    views.push_back(std::move(stored.view));
  }
  return views;
}

Result<std::vector<MaterialView>> list_material_versions(TaskStore& store, std::string_view material_id) {
  KV_TRY_VOID(read_material_version(store.connection, material_id, std::nullopt));
  KV_TRY(const std::vector<std::int64_t> versions,
         mapped(store.connection.query_all<std::int64_t>(
             "SELECT version FROM material_versions WHERE material_id=?1 ORDER BY version DESC", material_id)));
  std::vector<MaterialView> views;
  views.reserve(versions.size());
  for (const std::int64_t version : versions) {
    KV_TRY(StoredMaterial stored, read_material_version(store.connection, material_id, std::to_string(version)));
    views.push_back(std::move(stored.view));
  }
  return views;
}

Result<void> insert_material_version(WriteTransaction& transaction, const StoredMaterial& material) {
  const MaterialView& view = material.view;
  KV_TRY(const std::uint64_t version, vocab::records::parse_version_text(view.version));
  db::Connection& connection = transaction.connection();
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO materials(id,version) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET version=excluded.version",
      view.material_id, version)));
  const std::optional<std::string> task_id = view.origin ? std::optional(view.origin->task_id) : std::nullopt;
  const std::optional<std::string> run_id = view.origin ? view.origin->run_id : std::nullopt;
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO material_versions(material_id,version,record,task_id,run_id) VALUES(?1,?2,?3,?4,?5)",
      view.material_id, version, json::to_text(material), task_id, run_id)));
  return {};
}

}  // namespace korvelin::application::sqlite
