#pragma once
// Reading a record back from its stored JSON text: a text that does not
// decode as the column's record (bad syntax, a wrong type, anything but
// white space after it) is a damaged store, CorruptStore, never the
// caller's bad input. The reader's message is dropped; the stored text is
// left as it is.
#include <nlohmann/json.hpp>

#include <string_view>

#include "korvelin-collaboration/store/statements.hpp"
#include "korvelin-collaboration/store/stored_record.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::store {

// The store's name for the one stored-record reader of this library.
template <class T>
StoreResult<T> decode_stored(std::string_view text) {
  return read_stored<T>(text);
}

// Any JSON value (tool call requests and results).
StoreResult<json::Value> parse_json_value(std::string_view text);

}  // namespace korvelin::collab::store
