#include "korvelin-collaboration/registry/published_material.hpp"

#include "korvelin-collaboration/material_evidence/material_evidence.hpp"
#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::registry {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field published_fields[] = {
    field<&PublishedMaterial::publication_id>("publication_id"),
    field<&PublishedMaterial::project_id>("project_id"),
    field<&PublishedMaterial::source_conversation_id>("source_conversation_id"),
    field<&PublishedMaterial::source_conversation_name>("source_conversation_name"),
    field<&PublishedMaterial::published_at_ms>("published_at_ms"),
    field<&PublishedMaterial::material>("material"),
};
constexpr Record published{"PublishedMaterial", published_fields, Unknown::skip};

// The digest is taken where it stands; every other member goes to the
// publication, which skips what it does not know.
constexpr Field stored_fields[] = {
    field<&StoredPublication::publication>({}, flatten),
    field<&StoredPublication::captured_digest>("captured_digest", omit_if_none,
                                               with<material_evidence::content_digest_codec>),
};
constexpr Record stored{"StoredPublication", stored_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<PublishedMaterial>) { return published; }
const json::Record& describe(json::of<StoredPublication>) { return stored; }

bool digest_matches_kind(const StoredPublication& value) {
  return !value.captured_digest || value.publication.material.kind == "workspace_file";
}

std::expected<StoredPublication, vocab::CollaborationErrorKind> read_stored_publication(std::string_view record) {
  json::Decoded<StoredPublication> decoded = json::from_text<StoredPublication>(record);
  if (!decoded || !digest_matches_kind(*decoded)) {
    return std::unexpected(vocab::CollaborationErrorKind::Tag::CorruptStore);
  }
  return std::move(*decoded);
}

}  // namespace korvelin::collab::registry
