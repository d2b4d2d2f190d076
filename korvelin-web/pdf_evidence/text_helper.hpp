#pragma once
// The PDF text helper mode: another copy of korvelin-web, started with the
// single argument "--pdf-text-helper-v1", that extracts PDF text over its
// standard input and output inside hard process limits.
namespace korvelin::web::pdf_evidence {

// Serves until standard input ends; gives the process exit code (0 after a
// clean end, 1 after a failure).
int run_text_helper();

}  // namespace korvelin::web::pdf_evidence
