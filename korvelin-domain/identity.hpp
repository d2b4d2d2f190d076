#pragma once
// The domain's identifier rules: the strict identifier check (shared with
// every library through the vocabulary), an owned identifier that can only
// be made through it, and the blank test of required free texts.
#include "korvelin-vocab/identity.hpp"

#include <compare>
#include <expected>
#include <string>
#include <string_view>

namespace korvelin::domain::identity {

using vocab::identity::check;
using vocab::identity::IdentifierError;
using vocab::identity::identifier_error_name;

// A text that passed `check` when it was made; no length limit of its own.
class Identifier {
 public:
  // Takes the text when it passes the check; else the check's error (the
  // text is dropped).
  static std::expected<Identifier, IdentifierError> parse(std::string text);
  // An owned copy of a borrowed text that passes the check.
  static std::expected<Identifier, IdentifierError> parse_str(std::string_view text);

  const std::string& str() const& { return text_; }
  std::string into_string() && { return std::move(text_); }
  operator std::string_view() const { return text_; }

  auto operator<=>(const Identifier&) const = default;

 private:
  explicit Identifier(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

inline std::expected<Identifier, IdentifierError> parse(std::string text) { return Identifier::parse(std::move(text)); }
inline std::expected<Identifier, IdentifierError> parse_str(std::string_view text) { return Identifier::parse_str(text); }

// Empty or only Unicode white space once trimmed; control characters are
// not looked at (a lone tab is blank, "a\tb" is not).
bool is_blank(std::string_view text);

}  // namespace korvelin::domain::identity
