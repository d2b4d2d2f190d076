#include "korvelin-collaboration/store/decode.hpp"

namespace korvelin::collab::store {

StoreResult<json::Value> parse_json_value(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(ErrorKind::CorruptStore);
  return std::move(*value);
}

}  // namespace korvelin::collab::store
