#include "korvelin-collaboration/store/stored_record.hpp"

namespace korvelin::collab::store {

std::unexpected<vocab::CollaborationErrorKind> corrupt_store() {
  return std::unexpected(vocab::CollaborationErrorKind(vocab::CollaborationErrorKind::CorruptStore));
}

}  // namespace korvelin::collab::store
