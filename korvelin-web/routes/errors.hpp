#pragma once
// The one place where the service's errors and the lower layers' kinds become
// API answers: the code, the fixed message and the HTTP status of each, one
// named mapping per kind family and one for the service's own error.
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/collaboration_error.hpp"
#include "korvelin-web/pdf_evidence/error.hpp"
#include "korvelin-web/server/api_error.hpp"
#include "korvelin-web/service/error.hpp"

namespace korvelin::web::routes {

using server::ApiErrorBody;

ApiErrorBody from_lab_error(vocab::CollaborationErrorKind kind);
ApiErrorBody from_application_error(const vocab::ApplicationError& error);
ApiErrorBody from_pdf_evidence_error(pdf_evidence::PdfEvidenceError error);

// The answer of every service error.
ApiErrorBody from_service_error(const service::ServiceError& error);

// The answer itself: the body's status, JSON, the one error body.
server::Response error_response(const service::ServiceError& error);

}  // namespace korvelin::web::routes
