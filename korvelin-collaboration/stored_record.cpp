#include "korvelin-collaboration/stored_record.hpp"

namespace korvelin::collab {

std::unexpected<vocab::CollaborationErrorKind> corrupt_store() {
  return std::unexpected(vocab::CollaborationErrorKind(vocab::CollaborationErrorKind::CorruptStore));
}

}  // namespace korvelin::collab
