#include "korvelin-vocab/identity.hpp"

#include "korvelin-support/utf8.hpp"

namespace korvelin::vocab::identity {

namespace utf8 = support::utf8;

std::string_view identifier_error_name(IdentifierError error) {
  switch (error) {
    case IdentifierError::Empty: return "Empty";
    case IdentifierError::Whitespace: return "Whitespace";
    case IdentifierError::ControlCharacter: return "ControlCharacter";
  }
  return "ControlCharacter";
}

std::expected<void, IdentifierError> check(std::string_view text) {
  if (text.empty()) return std::unexpected(IdentifierError::Empty);
  // Two passes on purpose: a text holding both a tab and a space must be
  // refused as a control character, wherever each stands.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = utf8::decode_next(text, pos);
    if (!c || utf8::is_control(*c)) return std::unexpected(IdentifierError::ControlCharacter);
  }
  for (std::size_t pos = 0; pos < text.size();) {
    if (utf8::is_white_space(*utf8::decode_next(text, pos))) {
      return std::unexpected(IdentifierError::Whitespace);
    }
  }
  return {};
}

bool is_valid_id(std::string_view text) { return text.size() <= max_id_bytes && check(text).has_value(); }

}  // namespace korvelin::vocab::identity
