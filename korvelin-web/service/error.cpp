#include "korvelin-web/service/error.hpp"

#include <ostream>

namespace korvelin::web::service {

ServiceError ServiceError::collaboration(vocab::CollaborationErrorKind kind) {
  ServiceError error(Collaboration);
  error.collaboration_ = kind;
  return error;
}

ServiceError ServiceError::application(vocab::ApplicationError error) {
  ServiceError made(Application);
  made.application_ = error;
  return made;
}

void PrintTo(const ServiceError& error, std::ostream* os) {
  *os << "ServiceError(" << static_cast<int>(error.kind());
  if (error.kind() == ServiceError::Collaboration) *os << ", " << error.collaboration_kind().debug_text();
  if (error.kind() == ServiceError::Application) *os << ", " << static_cast<int>(error.application_error().kind());
  *os << ")";
}

}  // namespace korvelin::web::service
