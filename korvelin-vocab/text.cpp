#include "korvelin-vocab/text.hpp"

#include "korvelin-support/utf8.hpp"

namespace korvelin::vocab::text {

namespace utf8 = support::utf8;

std::expected<std::string, identity::IdentifierError> checked_from_str(std::string_view text) {
  if (auto ok = identity::check(text); !ok) return std::unexpected(ok.error());
  return std::string(text);
}

std::expected<std::string, identity::IdentifierError> checked_from_string(const std::string& text) {
  return checked_from_str(text);
}

std::string_view text_error_name(TextError error) {
  switch (error) {
    case TextError::Empty: return "Empty";
    case TextError::ControlCharacter: return "ControlCharacter";
    case TextError::Blank: return "Blank";
  }
  return "Blank";
}

std::expected<void, TextError> check_text(std::string_view text) {
  if (text.empty()) return std::unexpected(TextError::Empty);
  bool blank = true;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = utf8::decode_next(text, pos);
    if (!c || utf8::is_control(*c)) return std::unexpected(TextError::ControlCharacter);
    blank = blank && utf8::is_white_space(*c);
  }
  if (blank) return std::unexpected(TextError::Blank);
  return {};
}

}  // namespace korvelin::vocab::text
