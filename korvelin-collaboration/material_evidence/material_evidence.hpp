#pragma once
// The content-bound evidence of a material read: who owns it, which saved
// material version was read, the digest of that version's content, where the
// content comes from and where in it the evidence lies; and the fact that a
// Lab tool call prepared such evidence (the `record` of a
// `material_evidence` row). Digests and excerpts are computed over these
// texts, so the written forms are byte-exact.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvelin-application/materials.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::material_evidence {

// A SHA-256 digest as 64 lower-case hex digits; any other text is refused
// with "invalid SHA-256 content digest". Used through `with<>` on a text.
extern const json::Codec content_digest_codec;

// A rectangle on a PDF page in normalised coordinates, checked when read
// ("invalid PDF bbox: ..."); a negative zero is held as zero.
struct PdfEvidenceBbox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PdfEvidenceBbox&) const = default;
};

namespace evidence_location {
// Byte offsets as decimal texts.
struct TextSpan {
  std::string start_byte;
  std::string end_byte;
  bool operator==(const TextSpan&) const = default;
};
struct PdfPageText {
  std::uint32_t page = 0;  // physical page, from 1
  std::string extractor_id;
  std::string configuration_id;
  std::string text_digest;  // SHA-256 of the page's extracted text
  std::string start_byte;
  std::string end_byte;
  std::optional<PdfEvidenceBbox> bbox;  // left out when none
  bool operator==(const PdfPageText&) const = default;
};
}  // namespace evidence_location

// Tagged by `kind`: "text_span" or "pdf_page_text".
struct EvidenceLocation : std::variant<evidence_location::TextSpan, evidence_location::PdfPageText> {
  using variant::variant;
};
const json::Variant& describe(json::of<EvidenceLocation>);

// Refuses members it does not know.
struct MaterialEvidenceOwner {
  std::string project_id;
  std::string conversation_id;
  bool operator==(const MaterialEvidenceOwner&) const = default;
};
const json::Record& describe(json::of<MaterialEvidenceOwner>);

enum class MaterialIntegrityOrigin : std::uint8_t { captured_file, authoritative_inline_record };
inline constexpr std::string_view material_integrity_origin_words[] = {"captured_file", "authoritative_inline_record"};
inline constexpr json::Words material_integrity_origin_table{"MaterialIntegrityOrigin", material_integrity_origin_words};
constexpr const json::Words& describe(json::of<MaterialIntegrityOrigin>) { return material_integrity_origin_table; }

// Refuses members it does not know.
struct MaterialEvidenceRef {
  MaterialEvidenceOwner owner;
  application::MaterialRef material;
  std::string content_digest;
  MaterialIntegrityOrigin integrity_origin = MaterialIntegrityOrigin::captured_file;
  EvidenceLocation location;
  bool operator==(const MaterialEvidenceRef&) const = default;
};
const json::Record& describe(json::of<MaterialEvidenceRef>);

enum class EvidenceFactStatus : std::uint8_t { result_prepared };
inline constexpr std::string_view evidence_fact_status_words[] = {"result_prepared"};
inline constexpr json::Words evidence_fact_status_table{"EvidenceFactStatus", evidence_fact_status_words};
constexpr const json::Words& describe(json::of<EvidenceFactStatus>) { return evidence_fact_status_table; }

enum class EvidenceTransport : std::uint8_t { unknown };
inline constexpr std::string_view evidence_transport_words[] = {"unknown"};
inline constexpr json::Words evidence_transport_table{"EvidenceTransport", evidence_transport_words};
constexpr const json::Words& describe(json::of<EvidenceTransport>) { return evidence_transport_table; }

struct MaterialEvidenceFact {
  std::string evidence_id;  // the tool call's id
  MaterialEvidenceOwner owner;
  std::string session_id;
  std::string attempt_id;
  std::string turn_id;
  std::string instance_id;
  lab_state::MessageRole role = lab_state::MessageRole::executor;
  std::optional<std::string> task_id;  // the three are filled together inside a task run
  std::optional<std::string> run_id;
  std::optional<std::uint32_t> revision;
  MaterialEvidenceRef reference;
  std::string request_digest;
  std::string result_digest;
  std::string prepared_at_ms;  // decimal text, as the owner holds it
  EvidenceFactStatus status = EvidenceFactStatus::result_prepared;
  EvidenceTransport transport = EvidenceTransport::unknown;
  bool operator==(const MaterialEvidenceFact&) const = default;
};
const json::Record& describe(json::of<MaterialEvidenceFact>);

}  // namespace korvelin::collab::material_evidence

template <>
struct korvelin::json::detail::CodecFor<korvelin::collab::material_evidence::PdfEvidenceBbox> {
  static void read(ReadCtx& ctx, void* out);
  static void write(Sink& sink, const void* in);
  static constexpr Codec codec{&read, &write};
};
