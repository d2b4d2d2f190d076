#pragma once
// Reading a record that the collaboration store keeps as JSON text. A text
// that does not read is a corrupt store, whatever the reader's message: the
// message is dropped and the caller leaves the stored text as it is.
#include <expected>
#include <string_view>
#include <utility>

#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::store {

// The failure of every stored read (kept out of the template below: spelling
// the kind there trips the compiler).
std::unexpected<vocab::CollaborationErrorKind> corrupt_store();

template <class T>
std::expected<T, vocab::CollaborationErrorKind> read_stored(std::string_view text) {
  auto record = json::from_text<T>(text);
  if (!record) return corrupt_store();
  return std::move(*record);
}

}  // namespace korvelin::collab::store
