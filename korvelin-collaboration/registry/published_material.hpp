#pragma once
// One material version published from a conversation to its project: the
// answer of the publish and list operations (`PublishedMaterial`), and the
// `record` of its `published_materials` row in the project registry
// (`StoredPublication`, the same members followed by the digest of the
// captured workspace file).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/materials.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::registry {

// Skips members it does not know. Answers carry exactly these six members,
// never the captured digest.
struct PublishedMaterial {
  std::string publication_id;
  std::string project_id;
  std::string source_conversation_id;
  std::string source_conversation_name;
  std::string published_at_ms;  // decimal text
  application::MaterialView material;
  bool operator==(const PublishedMaterial&) const = default;
};
const json::Record& describe(json::of<PublishedMaterial>);

// The stored form: the publication's members inline, then `captured_digest`
// (64 lower-case hex digits) only when there is one. Only an object is
// accepted.
struct StoredPublication {
  PublishedMaterial publication;
  std::optional<std::string> captured_digest;
  bool operator==(const StoredPublication&) const = default;
};
const json::Record& describe(json::of<StoredPublication>);

// Only a workspace file's publication may carry a captured digest.
bool digest_matches_kind(const StoredPublication& stored);

// The `record` text of a `published_materials` row: CorruptStore when it
// does not decode or carries a digest for a material that is not a
// workspace file.
std::expected<StoredPublication, vocab::CollaborationErrorKind> read_stored_publication(std::string_view record);

}  // namespace korvelin::collab::registry
