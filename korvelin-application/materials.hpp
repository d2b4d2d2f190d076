#pragma once
// Materials: persistent, versioned documents of a conversation. The records
// of one version and of a reference to a version, with their stored forms,
// the summaries that material pages list, and the checks every writer of
// materials runs.
#include "korvelin-application/records.hpp"
#include "korvelin-domain/principal.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvelin::application {

// Refuses unknown members.
struct MaterialRef {
  std::string material_id;
  std::string version;  // canonical decimal text
  auto operator<=>(const MaterialRef&) const = default;
};
const json::Record& describe(json::of<MaterialRef>);

// Refuses unknown members.
struct MaterialOrigin {
  std::string task_id;
  std::optional<std::string> run_id;
  std::uint32_t revision = 0;
  bool operator==(const MaterialOrigin&) const = default;
};
const json::Record& describe(json::of<MaterialOrigin>);

struct SharedMaterialSource {
  std::string publication_id;
  std::string project_id;
  std::string conversation_id;
  std::string conversation_name;
  std::string material_id;
  std::string version;
  std::optional<MaterialOrigin> origin;
  bool operator==(const SharedMaterialSource&) const = default;
};
const json::Record& describe(json::of<SharedMaterialSource>);

struct MaterialAuthor {
  std::string role;  // "user", "coordinator" or "executor"
  std::optional<std::string> instance_id;
  bool operator==(const MaterialAuthor&) const = default;
};
const json::Record& describe(json::of<MaterialAuthor>);

struct MaterialContentView {
  std::string media_type;
  std::string byte_length;  // decimal text
  std::optional<std::string> file_name;
  std::optional<std::string> source_path;
  std::optional<std::string> external_url;
  std::string preview;
  std::optional<std::string> text;
  bool operator==(const MaterialContentView&) const = default;
};
const json::Record& describe(json::of<MaterialContentView>);

struct MaterialView {
  std::string material_id;
  std::string version;
  std::string latest_version;
  std::string title;
  std::string category;
  std::vector<std::string> tags;
  std::string kind;  // "markdown", "workspace_file" or "external_link"
  std::string change_note;
  MaterialAuthor author;
  std::optional<MaterialOrigin> origin;
  std::vector<MaterialRef> inputs;
  std::string created_at_ms;  // decimal text
  MaterialContentView content;
  std::optional<SharedMaterialSource> shared_source;  // key left out when none
  bool operator==(const MaterialView&) const = default;
};
const json::Record& describe(json::of<MaterialView>);

// The record of one material version in the task store. A captured digest
// that is not 64 lower-case hex digits refuses the whole record.
struct StoredMaterial {
  MaterialView view;
  std::optional<std::string> snapshot_file;
  std::optional<std::string> captured_digest;  // key left out when none
  bool operator==(const StoredMaterial&) const = default;
};
const json::Record& describe(json::of<StoredMaterial>);

struct MaterialContentSummary {
  std::string preview;
  std::string media_type;
  bool operator==(const MaterialContentSummary&) const = default;
};
const json::Record& describe(json::of<MaterialContentSummary>);

// Written for material pages only.
struct MaterialSummary {
  std::string material_id;
  std::string version;
  std::string latest_version;
  std::string title;
  std::string category;
  std::string kind;
  std::string created_at_ms;
  bool has_origin = false;
  MaterialContentSummary content;
  bool operator==(const MaterialSummary&) const = default;
};
const json::Record& describe(json::of<MaterialSummary>);

namespace material_source {
struct Markdown {
  std::string text;
  bool operator==(const Markdown&) const = default;
};
struct WorkspaceFile {
  std::string path;
  bool operator==(const WorkspaceFile&) const = default;
};
struct ExternalLink {
  std::string url;
  bool operator==(const ExternalLink&) const = default;
};
}  // namespace material_source

struct MaterialSource
    : std::variant<material_source::Markdown, material_source::WorkspaceFile, material_source::ExternalLink> {
  using variant::variant;
};

// The input of a material write (its request forms belong to the tools and
// the HTTP API).
struct MaterialDraft {
  std::string title;
  std::string category;
  std::vector<std::string> tags;
  std::string change_note;
  std::optional<MaterialOrigin> origin;
  std::vector<MaterialRef> inputs;
  MaterialSource content;
  bool operator==(const MaterialDraft&) const = default;
};

// A box on a PDF page, normalised to the page (0 to 1). Equal when each
// coordinate has the same canonical bits (±0 equal, every NaN equal).
struct RawPdfEvidenceBbox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const RawPdfEvidenceBbox&, const RawPdfEvidenceBbox&);
  // "invalid PDF bbox: coordinates must be finite", or "invalid PDF bbox:
  // normalized coordinates out of bounds".
  std::expected<void, std::string_view> validate() const;
};

namespace materials {

inline constexpr std::string_view digest_error = "invalid SHA-256 content digest";

// The text back when it is 64 lower-case hex digits.
std::expected<std::string_view, std::string_view> check_content_digest(std::string_view text);

// At most `max_bytes` bytes, not blank unless `blank_allowed`, no NUL.
Result<void> check_bounded_text(std::string_view text, std::size_t max_bytes, bool blank_allowed);

// At most 100 references, each a 512-byte identifier with a canonical
// version, none repeated (same id and version); else InvalidInput.
Result<void> validate_id_list(std::span<const MaterialRef> refs);

// Title, category, tags, change note, content, then the inputs; else
// InvalidInput.
Result<void> validate_material_request(const MaterialDraft& draft);

// The author of a version written by this principal; Forbidden for the
// runtime, session runtime and dispatcher roles.
Result<MaterialAuthor> author_for_caller(const domain::Principal& principal);

}  // namespace materials
}  // namespace korvelin::application
