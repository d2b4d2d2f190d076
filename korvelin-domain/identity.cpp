#include "korvelin-domain/identity.hpp"

#include "korvelin-support/utf8.hpp"

namespace korvelin::domain::identity {

std::expected<Identifier, IdentifierError> Identifier::parse(std::string text) {
  if (auto ok = check(text); !ok) return std::unexpected(ok.error());
  return Identifier(std::move(text));
}

std::expected<Identifier, IdentifierError> Identifier::parse_str(std::string_view text) {
  if (auto ok = check(text); !ok) return std::unexpected(ok.error());
  return Identifier(std::string(text));
}

bool is_blank(std::string_view text) { return support::utf8::is_blank(text); }

}  // namespace korvelin::domain::identity
