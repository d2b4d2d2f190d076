#include "korvelin-application/material_draft.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::application {
namespace {

using namespace json::table;
namespace src = material_source;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field markdown_fields[] = {field<&src::Markdown::text>("text")};
constexpr Record markdown_form{"Markdown", markdown_fields, Unknown::refuse, "MaterialSource"};
constexpr Field workspace_file_fields[] = {field<&src::WorkspaceFile::path>("path")};
constexpr Record workspace_file_form{"WorkspaceFile", workspace_file_fields, Unknown::refuse, "MaterialSource"};
constexpr Field external_link_fields[] = {field<&src::ExternalLink::url>("url")};
constexpr Record external_link_form{"ExternalLink", external_link_fields, Unknown::refuse, "MaterialSource"};

constexpr json::Alt source_alts[] = {
    record<MaterialSource, src::Markdown>("markdown", markdown_form),
    record<MaterialSource, src::WorkspaceFile>("workspace_file", workspace_file_form),
    record<MaterialSource, src::ExternalLink>("external_link", external_link_form),
};
constexpr json::Variant source_table{"MaterialSource", internal("kind"), source_alts};

constexpr Field draft_fields[] = {
    field<&MaterialDraft::title>("title"),
    field<&MaterialDraft::category>("category"),
    field<&MaterialDraft::tags>("tags"),
    field<&MaterialDraft::content>("content"),
    field<&MaterialDraft::change_note>("change_note"),
    field<&MaterialDraft::origin>("origin"),            // missing or null: none; written as null
    field<&MaterialDraft::inputs>("inputs", defaulted),  // missing: empty; null refused
};
constexpr Record draft_form{"MaterialDraft", draft_fields, Unknown::refuse};

}  // namespace

const json::Variant& describe(json::of<MaterialSource>) { return source_table; }
const json::Record& describe(json::of<MaterialDraft>) { return draft_form; }

}  // namespace korvelin::application
