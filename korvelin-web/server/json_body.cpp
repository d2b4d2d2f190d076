#include "korvelin-web/server/json_body.hpp"

#include <cctype>
#include <optional>
#include <string>

namespace korvelin::web::server::json_body {
namespace {

// RFC 9110 token characters.
bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A parameter value: a token or a quoted string with backslash escapes;
// gives the rest after it, or none when malformed.
std::optional<std::string_view> skip_parameter_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() != '"') {
    std::size_t n = 0;
    while (n < text.size() && is_token_char(text[n])) ++n;
    if (n == 0) return std::nullopt;
    return text.substr(n);
  }
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return text.substr(i + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_json_media_type(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  const std::size_t semicolon = value.find(';');
  const std::string_view essence = trim_ows(value.substr(0, semicolon));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  if (!equals_ignoring_case(type, "application")) return false;
  const bool json = equals_ignoring_case(subtype, "json") ||
                    (subtype.size() > 5 && equals_ignoring_case(subtype.substr(subtype.size() - 5), "+json"));
  if (!json) return false;

  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon);
  while (!rest.empty()) {
    rest = trim_ows(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return false;
    rest = trim_ows(rest.substr(1));
    if (rest.empty()) break;  // a trailing ";" is harmless
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos || !is_token(rest.substr(0, equals))) return false;
    const auto after = skip_parameter_value(rest.substr(equals + 1));
    if (!after) return false;
    rest = *after;
  }
  return true;
}

namespace detail {

boost::asio::awaitable<std::expected<std::string_view, BodyRefusal>> read_json_text(server::Request& request) {
  const auto& headers = request.headers();
  const auto content_type = headers.find(server::http::field::content_type);
  if (content_type == headers.end() || !is_json_media_type(content_type->value())) {
    co_return std::unexpected(BodyRefusal::WrongContentType);
  }
  auto body = co_await request.body();
  if (!body) {
    co_return std::unexpected(body.error() == server::BodyError::TooLarge ? BodyRefusal::TooLarge
                                                                           : BodyRefusal::UnreadableBody);
  }
  co_return *body;
}

BodyRefusal refusal_of(const json::DecodeError& error) {
  switch (error.fault) {
    case json::Fault::Syntax:
      return BodyRefusal::Syntax;
    case json::Fault::TooLarge:
      return BodyRefusal::TooLarge;
    case json::Fault::Data:
      break;
  }
  return BodyRefusal::Data;
}

}  // namespace detail
}  // namespace korvelin::web::server::json_body
