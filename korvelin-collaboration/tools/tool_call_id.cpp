#include "korvelin-collaboration/tools/tool_call_id.hpp"

#include <nlohmann/json.hpp>

#include "korvelin-vocab/identity.hpp"

namespace korvelin::collab::tools {

store::StoreResult<std::string> tool_call_id(std::string_view turn_id, const json::Value& request_id) {
  const std::string id_text = json::dump(request_id);
  if (id_text.size() > kMaxRequestIdTextBytes) return std::unexpected(store::ErrorKind::InvalidInput);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(6 + turn_id.size() + 2 * id_text.size());
  out += "call-";
  out += turn_id;
  out += '-';
  for (const char c : id_text) {
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  if (out.size() > vocab::identity::max_id_bytes) return std::unexpected(store::ErrorKind::InvalidInput);
  if (!vocab::identity::check(out)) return std::unexpected(store::ErrorKind::InvalidInput);
  return out;
}

}  // namespace korvelin::collab::tools
