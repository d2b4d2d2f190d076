#include "korvelin-collaboration/material_evidence/material_evidence.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::material_evidence {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;
using json::detail::ReadCtx;
using json::detail::Sink;
using json::detail::Token;

void read_digest(ReadCtx& ctx, void* out) {
  if (ctx.src->peek() != Token::String) ctx.src->invalid_type("a string");
  std::string text = ctx.src->take_string();
  if (!application::materials::check_content_digest(text)) {
    ctx.src->fail_data(std::string(application::materials::digest_error));
  }
  *static_cast<std::string*>(out) = std::move(text);
}
void write_digest(Sink& sink, const void* in) { sink.string(*static_cast<const std::string*>(in)); }

namespace loc = evidence_location;
constexpr Field text_span_fields[] = {
    field<&loc::TextSpan::start_byte>("start_byte"),
    field<&loc::TextSpan::end_byte>("end_byte"),
};
constexpr Record text_span{"TextSpan", text_span_fields, Unknown::refuse, "EvidenceLocation"};

}  // namespace

const json::Codec content_digest_codec{&read_digest, &write_digest};

namespace {

constexpr Field pdf_page_fields[] = {
    field<&loc::PdfPageText::page>("page"),
    field<&loc::PdfPageText::extractor_id>("extractor_id"),
    field<&loc::PdfPageText::configuration_id>("configuration_id"),
    field<&loc::PdfPageText::text_digest>("text_digest", with<content_digest_codec>),
    field<&loc::PdfPageText::start_byte>("start_byte"),
    field<&loc::PdfPageText::end_byte>("end_byte"),
    field<&loc::PdfPageText::bbox>("bbox", omit_if_none),
};
constexpr Record pdf_page_text{"PdfPageText", pdf_page_fields, Unknown::refuse, "EvidenceLocation"};

constexpr Alt location_alts[] = {
    record<EvidenceLocation, loc::TextSpan>("text_span", text_span),
    record<EvidenceLocation, loc::PdfPageText>("pdf_page_text", pdf_page_text),
};
constexpr Variant evidence_location_table{"EvidenceLocation", internal("kind"), location_alts};

constexpr Field owner_fields[] = {
    field<&MaterialEvidenceOwner::project_id>("project_id"),
    field<&MaterialEvidenceOwner::conversation_id>("conversation_id"),
};
constexpr Record material_evidence_owner{"MaterialEvidenceOwner", owner_fields, Unknown::refuse};

constexpr Field reference_fields[] = {
    field<&MaterialEvidenceRef::owner>("owner"),
    field<&MaterialEvidenceRef::material>("material"),
    field<&MaterialEvidenceRef::content_digest>("content_digest", with<content_digest_codec>),
    field<&MaterialEvidenceRef::integrity_origin>("integrity_origin"),
    field<&MaterialEvidenceRef::location>("location"),
};
constexpr Record material_evidence_ref{"MaterialEvidenceRef", reference_fields, Unknown::refuse};

constexpr Field fact_fields[] = {
    field<&MaterialEvidenceFact::evidence_id>("evidence_id"),
    field<&MaterialEvidenceFact::owner>("owner"),
    field<&MaterialEvidenceFact::session_id>("session_id"),
    field<&MaterialEvidenceFact::attempt_id>("attempt_id"),
    field<&MaterialEvidenceFact::turn_id>("turn_id"),
    field<&MaterialEvidenceFact::instance_id>("instance_id"),
    field<&MaterialEvidenceFact::role>("role"),
    field<&MaterialEvidenceFact::task_id>("task_id"),
    field<&MaterialEvidenceFact::run_id>("run_id"),
    field<&MaterialEvidenceFact::revision>("revision"),
    field<&MaterialEvidenceFact::reference>("reference"),
    field<&MaterialEvidenceFact::request_digest>("request_digest", with<content_digest_codec>),
    field<&MaterialEvidenceFact::result_digest>("result_digest", with<content_digest_codec>),
    field<&MaterialEvidenceFact::prepared_at_ms>("prepared_at_ms"),
    field<&MaterialEvidenceFact::status>("status"),
    field<&MaterialEvidenceFact::transport>("transport"),
};
constexpr Record material_evidence_fact{"MaterialEvidenceFact", fact_fields, Unknown::skip};

// The box's members as read, before the check.
constexpr Field bbox_fields[] = {
    field<&PdfEvidenceBbox::x>("x"),
    field<&PdfEvidenceBbox::y>("y"),
    field<&PdfEvidenceBbox::width>("width"),
    field<&PdfEvidenceBbox::height>("height"),
};
constexpr Record raw_bbox{"RawPdfEvidenceBbox", bbox_fields, Unknown::refuse};

}  // namespace

const json::Variant& describe(json::of<EvidenceLocation>) { return evidence_location_table; }
const json::Record& describe(json::of<MaterialEvidenceOwner>) { return material_evidence_owner; }
const json::Record& describe(json::of<MaterialEvidenceRef>) { return material_evidence_ref; }
const json::Record& describe(json::of<MaterialEvidenceFact>) { return material_evidence_fact; }

}  // namespace korvelin::collab::material_evidence

namespace korvelin::json::detail {

void CodecFor<collab::material_evidence::PdfEvidenceBbox>::read(ReadCtx& ctx, void* out) {
  auto& box = *static_cast<collab::material_evidence::PdfEvidenceBbox*>(out);
  read_record(ctx, collab::material_evidence::raw_bbox, &box);
  const application::RawPdfEvidenceBbox raw{box.x, box.y, box.width, box.height};
  if (auto checked = raw.validate(); !checked) ctx.src->fail_data(std::string(checked.error()));
  for (double* v : {&box.x, &box.y, &box.width, &box.height}) {
    if (*v == 0) *v = 0;  // a negative zero is held as zero
  }
}

void CodecFor<collab::material_evidence::PdfEvidenceBbox>::write(Sink& sink, const void* in) {
  write_record(sink, collab::material_evidence::raw_bbox, in);
}

}  // namespace korvelin::json::detail
