#include "korvelin-web/pdf_evidence/text_helper.hpp"

#include "korvelin-runtime/process/service_job.hpp"

namespace korvelin::web::pdf_evidence {

namespace {
constexpr runtime::process::JobLimits kHelperLimits{536'870'912, 8};
}

int run_text_helper() {
  // The helper works only inside exactly its own limits.
  const auto binding = runtime::process::bind_pdf_helper_job(kHelperLimits);
  if (!binding.bound || binding.limits != kHelperLimits) return 1;
  // PDF text extraction is not part of this build: the helper ends with a
  // failure before reading a request, and its client reports the helper as
  // unavailable.
  return 1;
}

}  // namespace korvelin::web::pdf_evidence
