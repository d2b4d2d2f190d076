#pragma once
// Material versions written through the application service: Markdown texts,
// workspace file snapshots and external links stored as numbered versions,
// each journalled under its command id in `material_commands`, with the
// rules on who may write which material; and the reads of one version.
// The callers produce the content view, snapshot file and digest from the
// file or page; these operations only check them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/materials.hpp"
#include "korvelin-application/service/application_service.hpp"

namespace korvelin::application::materials {

// What the caller captured for the new version.
struct MaterialContent {
  MaterialContentView view;
  std::optional<std::string> snapshot_file;    // workspace files only
  std::optional<std::string> captured_digest;  // workspace files only
};

// The journalled request: [material id, expected version or null, draft,
// principal], then the shared source when there is one. InvalidInput when
// an element cannot be written.
Result<std::string> material_command_request(std::string_view material_id,
                                             std::optional<std::uint64_t> expected_version, const MaterialDraft& draft,
                                             const domain::Principal& principal,
                                             const std::optional<SharedMaterialSource>& shared_source);

// The new version's view. The material's current version (0 for a new
// material) must equal the expected one (0 when none is given).
Result<MaterialView> create_material_version(ApplicationService& service, std::string_view caller_key,
                                             std::string_view command_id, std::string_view material_id,
                                             std::optional<std::uint64_t> expected_version, MaterialDraft draft,
                                             MaterialContent content, std::uint64_t now_ms,
                                             std::optional<SharedMaterialSource> shared_source = std::nullopt);

// The stored view when the command id was used with the same request, none
// when it was never used; writes nothing.
Result<std::optional<MaterialView>> find_create_result(ApplicationService& service, std::string_view caller_key,
                                                       std::string_view command_id, std::string_view material_id,
                                                       std::optional<std::uint64_t> expected_version,
                                                       const MaterialDraft& draft);

// A new material taken over from a publication of this project: only the
// user or a coordinator, for a draft with no origin and no inputs.
Result<MaterialView> import_shared_material(ApplicationService& service, std::string_view caller_key,
                                            std::string_view command_id, std::string_view material_id,
                                            MaterialDraft draft, MaterialContent content,
                                            SharedMaterialSource shared_source, std::uint64_t now_ms);

Result<std::optional<MaterialView>> find_import_result(ApplicationService& service, std::string_view caller_key,
                                                       std::string_view command_id, std::string_view material_id,
                                                       const MaterialDraft& draft,
                                                       const SharedMaterialSource& shared_source);

}  // namespace korvelin::application::materials

namespace korvelin::application {

// One version (the current one when none is given), its `latest_version`
// the material's current version now.
Result<MaterialView> read_material_version(ApplicationService& service, std::string_view material_id,
                                           std::optional<std::string_view> version);

// The version's captured digest, none when it has none.
Result<std::optional<std::string>> material_version_record(ApplicationService& service,
                                                           std::string_view material_id, std::string_view version);

}  // namespace korvelin::application
