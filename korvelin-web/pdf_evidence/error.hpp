#pragma once
// The closed set of PDF evidence failures, in their declared order, with the
// wire names that the PDF text helper also reports them by.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvelin::web::pdf_evidence {

enum class PdfEvidenceError : std::uint8_t {
  InvalidReference,
  InvalidPage,
  InvalidCursor,
  DigestUnavailable,
  SourceChanged,
  SourceTooLarge,
  NotPdf,
  Unreadable,
  Encrypted,
  InvalidPdf,
  ExtractionFailed,
  PageLimit,
  OutputLimit,
  MemoryLimit,
  LimitsUnavailable,
  TimedOut,
  Cancelled,
  Busy,
  HelperUnavailable,
  HelperProtocol,
  HelperExited,
  CleanupFailed,
};
inline constexpr std::size_t pdf_evidence_error_count = 22;

// The wire name, e.g. "invalid_reference".
std::string_view error_name(PdfEvidenceError error);
// The kind of a wire name; none for a name outside the set.
std::optional<PdfEvidenceError> error_from_name(std::string_view name);

}  // namespace korvelin::web::pdf_evidence
