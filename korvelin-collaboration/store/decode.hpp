#pragma once
// Reading a record back from its stored JSON text: a text that does not
// decode as the column's record (bad syntax, a wrong type, anything but
// white space after it) is a damaged store, CorruptStore, never the
// caller's bad input. The reader's message is dropped; the stored text is
// left as it is.
#include <nlohmann/json.hpp>

#include <string_view>

#include "korvelin-collaboration/store/statements.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::store {

template <class T>
StoreResult<T> decode_stored(std::string_view text) {
  auto decoded = json::from_text<T>(text);
  if (!decoded) return std::unexpected(ErrorKind::Tag::CorruptStore);
  return std::move(*decoded);
}

// Any JSON value (tool call requests and results).
StoreResult<json::Value> parse_json_value(std::string_view text);

}  // namespace korvelin::collab::store
