#include "korvelin-web/pdf_evidence/error.hpp"

#include <array>

namespace korvelin::web::pdf_evidence {
namespace {

constexpr std::array<std::string_view, pdf_evidence_error_count> kNames{
    "invalid_reference", "invalid_page",       "invalid_cursor",    "digest_unavailable", "source_changed",
    "source_too_large",  "not_pdf",            "unreadable",        "encrypted",          "invalid_pdf",
    "extraction_failed", "page_limit",         "output_limit",      "memory_limit",       "limits_unavailable",
    "timed_out",         "cancelled",          "busy",              "helper_unavailable", "helper_protocol",
    "helper_exited",     "cleanup_failed",
};

}  // namespace

std::string_view error_name(PdfEvidenceError error) { return kNames[static_cast<std::size_t>(error)]; }

std::optional<PdfEvidenceError> error_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<PdfEvidenceError>(i);
  }
  return std::nullopt;
}

}  // namespace korvelin::web::pdf_evidence
