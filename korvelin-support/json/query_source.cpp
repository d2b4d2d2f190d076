#include "korvelin-support/json/query_source.hpp"

#include "korvelin-support/json/content.hpp"
#include "korvelin-support/json/messages.hpp"
#include "korvelin-support/utf8.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace korvelin::json::detail {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space and "%XX" a byte; a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view piece) {
  std::string bytes;
  bytes.reserve(piece.size());
  for (std::size_t k = 0; k < piece.size(); ++k) {
    const char c = piece[k];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && k + 2 < piece.size() && hex_digit(piece[k + 1]) >= 0 && hex_digit(piece[k + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(piece[k + 1]) * 16 + hex_digit(piece[k + 2])));
      k += 2;
    } else {
      bytes.push_back(c);
    }
  }
  if (support::utf8::valid(bytes)) return bytes;
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    if (auto code = support::utf8::decode_next(bytes, at)) {
      support::utf8::append(text, *code);
    } else {
      support::utf8::append(text, U'\uFFFD');
      ++at;
    }
  }
  return text;
}

// Decimal digits after an optional "+" (and "-" where `negative_ok`), with
// the messages of the standard integer parser.
struct Parsed {
  bool negative = false;
  std::uint64_t magnitude = 0;
  const char* error = nullptr;
};

Parsed parse_integer(std::string_view text, bool negative_ok, std::uint64_t max_positive, std::uint64_t max_negative) {
  Parsed p;
  if (text.empty()) return {false, 0, "cannot parse integer from empty string"};
  if (text[0] == '+' || (negative_ok && text[0] == '-')) {
    p.negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return {false, 0, "invalid digit found in string"};
  }
  const std::uint64_t limit = p.negative ? max_negative : max_positive;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return {false, 0, "invalid digit found in string"};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (!overflow && p.magnitude > (limit - digit) / 10) overflow = true;
    if (!overflow) p.magnitude = p.magnitude * 10 + digit;
  }
  if (overflow) {
    return {false, 0, p.negative ? "number too small to fit in target type" : "number too large to fit in target type"};
  }
  return p;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), std::string{});
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

QuerySource::QuerySource(std::string_view query) : pairs_(decode_query(query)) {}

Token QuerySource::peek() {
  if (!opened_) return Token::Object;
  return value_ != nullptr ? Token::String : Token::End;
}

const std::string& QuerySource::value(std::string_view expected) {
  if (value_ == nullptr) fail(Fault::Data, messages::invalid_type(messages::Found::map(), expected));
  return *value_;
}

std::string QuerySource::take_value() {
  std::string s = value("a string");
  value_ = nullptr;
  return s;
}

std::string QuerySource::take_string() { return take_value(); }

void QuerySource::begin_array() { invalid_type("a sequence"); }

void QuerySource::begin_object() {
  if (opened_) invalid_type("a map");
  opened_ = true;
}

bool QuerySource::next_key(bool) { return next_ < pairs_.size(); }

std::string_view QuerySource::take_key() {
  value_ = &pairs_[next_].second;
  return pairs_[next_++].first;
}

void QuerySource::end_object() {}

Buffered QuerySource::buffer(Content& storage) {
  if (!opened_) {  // the whole query as one object
    storage.kind = Content::Kind::Object;
    for (auto& [key, value] : pairs_) {
      storage.keys.push_back(key);
      Content& item = storage.items.emplace_back();
      item.kind = Content::Kind::String;
      item.text = value;
    }
    opened_ = true;
    next_ = pairs_.size();
  } else {
    storage.kind = Content::Kind::String;
    storage.text = take_value();
  }
  return Buffered{&storage, Spot{}, false};
}

Value QuerySource::take_any() { return take_value(); }

EnumHead QuerySource::begin_enum() {
  value("string or map");
  return EnumHead{take_value(), std::nullopt, false};
}

std::uint64_t QuerySource::read_unsigned(std::uint64_t max, std::string_view type) {
  const Parsed p = parse_integer(value(type), false, max, 0);
  if (p.error != nullptr) fail(Fault::Data, p.error);
  value_ = nullptr;
  return p.magnitude;
}

std::int64_t QuerySource::read_signed(std::int64_t min, std::int64_t max, std::string_view type) {
  const Parsed p = parse_integer(value(type), true, static_cast<std::uint64_t>(max),
                                 static_cast<std::uint64_t>(-(min + 1)) + 1);
  if (p.error != nullptr) fail(Fault::Data, p.error);
  value_ = nullptr;
  return p.negative ? static_cast<std::int64_t>(0 - p.magnitude) : static_cast<std::int64_t>(p.magnitude);
}

double QuerySource::read_double(std::string_view type) {
  std::string_view text = value(type);
  if (text.starts_with('+')) text.remove_prefix(1);
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) fail(Fault::Data, "invalid float literal");
  value_ = nullptr;
  return d;
}

bool QuerySource::read_bool() {
  const std::string& text = value("a boolean");
  if (text != "true" && text != "false") fail(Fault::Data, "provided string was not `true` or `false`");
  return take_value() == "true";
}

void QuerySource::fail(Fault fault, std::string message) {
  throw ReadFault(DecodeError{fault, std::move(message), {}, std::nullopt});
}

void QuerySource::fail_after_key(std::string message) { fail(Fault::Data, std::move(message)); }

void QuerySource::invalid_type(std::string_view expected) {
  // Before its pairs are opened, the query is one object.
  const messages::Found found = value_ != nullptr ? messages::Found::of_string(*value_) : messages::Found::map();
  fail(Fault::Data, messages::invalid_type(found, expected));
}

}  // namespace korvelin::json::detail
