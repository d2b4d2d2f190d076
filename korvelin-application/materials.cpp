#include "korvelin-application/materials.hpp"

#include "korvelin-support/hex.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/version_text.hpp"

#include <bit>
#include <cmath>
#include <set>

namespace korvelin::application {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

void read_digest(json::detail::ReadCtx& ctx, void* out) {
  std::string text = ctx.src->read_string();
  if (!materials::check_content_digest(text)) ctx.src->fail_data(std::string(materials::digest_error));
  *static_cast<std::string*>(out) = std::move(text);
}
void write_digest(json::detail::Sink& sink, const void* in) { sink.string(*static_cast<const std::string*>(in)); }
constexpr json::Codec digest_codec{&read_digest, &write_digest};

constexpr Field ref_fields[] = {field<&MaterialRef::material_id>("material_id"), field<&MaterialRef::version>("version")};
constexpr Record ref_form{"MaterialRef", ref_fields, Unknown::refuse};

constexpr Field origin_fields[] = {field<&MaterialOrigin::task_id>("task_id"), field<&MaterialOrigin::run_id>("run_id"),
                                   field<&MaterialOrigin::revision>("revision")};
constexpr Record origin_form{"MaterialOrigin", origin_fields, Unknown::refuse};

constexpr Field shared_fields[] = {
    field<&SharedMaterialSource::publication_id>("publication_id"),
    field<&SharedMaterialSource::project_id>("project_id"),
    field<&SharedMaterialSource::conversation_id>("conversation_id"),
    field<&SharedMaterialSource::conversation_name>("conversation_name"),
    field<&SharedMaterialSource::material_id>("material_id"),
    field<&SharedMaterialSource::version>("version"),
    field<&SharedMaterialSource::origin>("origin"),
};
constexpr Record shared_form{"SharedMaterialSource", shared_fields};

constexpr Field author_fields[] = {field<&MaterialAuthor::role>("role"), field<&MaterialAuthor::instance_id>("instance_id")};
constexpr Record author_form{"MaterialAuthor", author_fields};

constexpr Field content_fields[] = {
    field<&MaterialContentView::media_type>("media_type"),   field<&MaterialContentView::byte_length>("byte_length"),
    field<&MaterialContentView::file_name>("file_name"),     field<&MaterialContentView::source_path>("source_path"),
    field<&MaterialContentView::external_url>("external_url"), field<&MaterialContentView::preview>("preview"),
    field<&MaterialContentView::text>("text"),
};
constexpr Record content_form{"MaterialContentView", content_fields};

constexpr Field view_fields[] = {
    field<&MaterialView::material_id>("material_id"),
    field<&MaterialView::version>("version"),
    field<&MaterialView::latest_version>("latest_version"),
    field<&MaterialView::title>("title"),
    field<&MaterialView::category>("category"),
    field<&MaterialView::tags>("tags"),
    field<&MaterialView::kind>("kind"),
    field<&MaterialView::change_note>("change_note"),
    field<&MaterialView::author>("author"),
    field<&MaterialView::origin>("origin"),
    field<&MaterialView::inputs>("inputs"),
    field<&MaterialView::created_at_ms>("created_at_ms"),
    field<&MaterialView::content>("content"),
    field<&MaterialView::shared_source>("shared_source", omit_if_none),
};
constexpr Record view_form{"MaterialView", view_fields};

constexpr Field stored_fields[] = {
    field<&StoredMaterial::view>("view"),
    field<&StoredMaterial::snapshot_file>("snapshot_file"),
    field<&StoredMaterial::captured_digest>("captured_digest", omit_if_none, with<digest_codec>),
};
constexpr Record stored_form{"StoredMaterial", stored_fields};

constexpr Field content_summary_fields[] = {field<&MaterialContentSummary::preview>("preview"),
                                            field<&MaterialContentSummary::media_type>("media_type")};
constexpr Record content_summary_form{"MaterialContentSummary", content_summary_fields};

constexpr Field summary_fields[] = {
    field<&MaterialSummary::material_id>("material_id"), field<&MaterialSummary::version>("version"),
    field<&MaterialSummary::latest_version>("latest_version"), field<&MaterialSummary::title>("title"),
    field<&MaterialSummary::category>("category"),       field<&MaterialSummary::kind>("kind"),
    field<&MaterialSummary::created_at_ms>("created_at_ms"), field<&MaterialSummary::has_origin>("has_origin"),
    field<&MaterialSummary::content>("content"),
};
constexpr Record summary_form{"MaterialSummary", summary_fields};

// Bits that compare as the box's values do: one zero and one NaN.
std::uint64_t canonical_bits(double value) {
  if (value == 0.0) return 0;
  if (std::isnan(value)) return 0x7ff8000000000000ULL;
  return std::bit_cast<std::uint64_t>(value);
}

Result<void> check_text(std::string_view text, std::size_t max_bytes, std::size_t max_chars) {
  KV_TRY_VOID(materials::check_bounded_text(text, max_bytes, false));
  if (support::utf8::char_count(text) > max_chars) return invalid();
  return {};
}

bool has_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = support::utf8::decode_next(text, pos);
    if (!c) {
      ++pos;
      continue;
    }
    if (support::utf8::is_white_space(*c)) return true;
  }
  return false;
}

Result<void> check_content(const MaterialSource& content) {
  if (const auto* markdown = std::get_if<material_source::Markdown>(&content)) {
    return materials::check_bounded_text(markdown->text, 65536, true);
  }
  if (const auto* file = std::get_if<material_source::WorkspaceFile>(&content)) {
    return materials::check_bounded_text(file->path, 4096, false);
  }
  const std::string& url = std::get<material_source::ExternalLink>(content).url;
  KV_TRY_VOID(materials::check_bounded_text(url, 8192, false));
  if (!url.starts_with("https://") && !url.starts_with("http://")) return invalid();
  // No user information: an at sign could hide the real host.
  if (has_white_space(url) || url.find('@') != std::string::npos) return invalid();
  return {};
}

}  // namespace

const json::Record& describe(json::of<MaterialRef>) { return ref_form; }
const json::Record& describe(json::of<MaterialOrigin>) { return origin_form; }
const json::Record& describe(json::of<SharedMaterialSource>) { return shared_form; }
const json::Record& describe(json::of<MaterialAuthor>) { return author_form; }
const json::Record& describe(json::of<MaterialContentView>) { return content_form; }
const json::Record& describe(json::of<MaterialView>) { return view_form; }
const json::Record& describe(json::of<StoredMaterial>) { return stored_form; }
const json::Record& describe(json::of<MaterialContentSummary>) { return content_summary_form; }
const json::Record& describe(json::of<MaterialSummary>) { return summary_form; }

bool operator==(const RawPdfEvidenceBbox& a, const RawPdfEvidenceBbox& b) {
  return canonical_bits(a.x) == canonical_bits(b.x) && canonical_bits(a.y) == canonical_bits(b.y) &&
         canonical_bits(a.width) == canonical_bits(b.width) && canonical_bits(a.height) == canonical_bits(b.height);
}

std::expected<void, std::string_view> RawPdfEvidenceBbox::validate() const {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
    return std::unexpected(std::string_view("invalid PDF bbox: coordinates must be finite"));
  }
  const double right = x + width;
  const double bottom = y + height;
  const bool inside = width > 0 && height > 0 && x >= 0 && x <= 1 && y >= 0 && y <= 1 && x < right && right <= 1 &&
                      y < bottom && bottom <= 1;
  if (!inside) return std::unexpected(std::string_view("invalid PDF bbox: normalized coordinates out of bounds"));
  return {};
}

namespace materials {

std::expected<std::string_view, std::string_view> check_content_digest(std::string_view text) {
  if (!support::hex::is_lower_hex(text, 64)) return std::unexpected(digest_error);
  return text;
}

Result<void> check_bounded_text(std::string_view text, std::size_t max_bytes, bool blank_allowed) {
  if (text.size() > max_bytes) return invalid();
  if (!blank_allowed && support::utf8::is_blank(text)) return invalid();
  if (text.find('\0') != std::string_view::npos) return invalid();
  return {};
}

Result<void> validate_id_list(std::span<const MaterialRef> refs) {
  if (refs.size() > records::max_list_entries) return invalid();
  std::set<MaterialRef> seen;
  for (const MaterialRef& ref : refs) {
    if (!vocab::identity::is_valid_id(ref.material_id)) return invalid();
    if (!vocab::records::parse_version_text(ref.version)) return invalid();
    if (!seen.insert(ref).second) return invalid();
  }
  return {};
}

Result<void> validate_material_request(const MaterialDraft& draft) {
  KV_TRY_VOID(check_text(draft.title, 800, 200));
  KV_TRY_VOID(check_text(draft.category, 320, 80));
  if (draft.tags.size() > 32) return invalid();
  std::set<std::string_view> tags;
  for (const std::string& tag : draft.tags) {
    KV_TRY_VOID(check_bounded_text(tag, 160, false));
    if (!tags.insert(tag).second) return invalid();
  }
  KV_TRY_VOID(check_bounded_text(draft.change_note, 4096, true));
  KV_TRY_VOID(check_content(draft.content));
  return validate_id_list(draft.inputs);
}

Result<MaterialAuthor> author_for_caller(const domain::Principal& principal) {
  if (std::holds_alternative<domain::role::User>(principal.role)) return MaterialAuthor{"user", std::nullopt};
  if (const auto* c = std::get_if<domain::role::Coordinator>(&principal.role)) {
    return MaterialAuthor{"coordinator", c->instance};
  }
  if (const auto* i = std::get_if<domain::role::Instance>(&principal.role)) return MaterialAuthor{"executor", i->instance};
  return std::unexpected<ApplicationError>(ApplicationError::Kind::Forbidden);
}

}  // namespace materials
}  // namespace korvelin::application
