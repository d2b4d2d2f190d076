#include "korvelin-support/json/messages.hpp"

#include "korvelin-support/utf8.hpp"

#include <charconv>

namespace korvelin::json::messages {
namespace {

void append_ticked(std::string& out, std::string_view name) {
  out += '`';
  out += name;
  out += '`';
}

// The shortest digits that read back as the same double, laid out in plain
// decimal (never an exponent: 1e20 shows as "100000000000000000000.0"),
// with ".0" when there is no fraction.
void append_float(std::string& out, double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
  const std::size_t e_at = sci.find('e');
  if (e_at == std::string_view::npos) {  // "inf" and "nan" never come from JSON
    out += sci;
    return;
  }
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  std::string digits;
  for (char c : sci.substr(0, sci.find('e'))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(sci.find('e') + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  const int length = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

// The text as a double-quoted literal: quotes, backslashes and control
// characters escaped, everything else unchanged.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    const auto code = support::utf8::decode_next(text, next);
    if (!code) {  // not produced by our readers; shown byte by byte
      out += "\\x";
      out += kHex[static_cast<unsigned char>(text[at]) >> 4];
      out += kHex[static_cast<unsigned char>(text[at]) & 0xF];
      ++at;
      continue;
    }
    const char32_t c = *code;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (support::utf8::is_control(c)) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out.append(text.substr(at, next - at));
        }
    }
    at = next;
  }
  out += '"';
}

std::string with_list(std::string_view head, std::string_view name, std::span<const std::string_view> names,
                      std::string_view none) {
  std::string out(head);
  append_ticked(out, name);
  if (names.empty()) {
    out += none;
  } else {
    out += ", expected ";
    out += name_list(names);
  }
  return out;
}

std::string found_expected(std::string_view head, const Found& found, std::string_view expected) {
  std::string out(head);
  out += describe(found);
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace

std::string describe(const Found& found) {
  std::string out;
  switch (found.kind) {
    case Found::Kind::Boolean: out = found.boolean ? "boolean `true`" : "boolean `false`"; break;
    case Found::Kind::Unsigned: out = "integer `" + std::to_string(found.u) + '`'; break;
    case Found::Kind::Signed: out = "integer `" + std::to_string(found.i) + '`'; break;
    case Found::Kind::Float:
      out = "floating point `";
      append_float(out, found.f);
      out += '`';
      break;
    case Found::Kind::String:
      out = "string ";
      append_quoted(out, found.text);
      break;
    case Found::Kind::Null: out = "null"; break;
    case Found::Kind::Sequence: out = "sequence"; break;
    case Found::Kind::Map: out = "map"; break;
    case Found::Kind::UnitVariant: out = "unit variant"; break;
  }
  return out;
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) {
    append_ticked(out, names[0]);
  } else if (names.size() == 2) {
    append_ticked(out, names[0]);
    out += " or ";
    append_ticked(out, names[1]);
  } else if (names.size() > 2) {
    out += "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (k > 0) out += ", ";
      append_ticked(out, names[k]);
    }
  }
  return out;
}

std::string missing_field(std::string_view name) {
  std::string out = "missing field ";
  append_ticked(out, name);
  return out;
}

std::string duplicate_field(std::string_view name) {
  std::string out = "duplicate field ";
  append_ticked(out, name);
  return out;
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  return with_list("unknown field ", name, expected, ", there are no fields");
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  return with_list("unknown variant ", name, expected, ", there are no variants");
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(count) + ", expected ";
  out += expected;
  return out;
}

std::string invalid_type(const Found& found, std::string_view expected) {
  return found_expected("invalid type: ", found, expected);
}

std::string invalid_value(const Found& found, std::string_view expected) {
  return found_expected("invalid value: ", found, expected);
}

std::string struct_expecting(std::string_view name, std::string_view variant_of) {
  std::string out;
  if (variant_of.empty()) {
    out = "struct ";
  } else {
    out = "struct variant ";
    out += variant_of;
    out += "::";
  }
  out += name;
  return out;
}

std::string struct_with_elements(std::string_view name, std::string_view variant_of, std::size_t members) {
  std::string out = struct_expecting(name, variant_of);
  out += " with " + std::to_string(members);
  out += members == 1 ? " element" : " elements";
  return out;
}

std::string elements_in_sequence(std::size_t taken) {
  return std::to_string(taken) + (taken == 1 ? " element in sequence" : " elements in sequence");
}

std::string variant_index(std::size_t count) { return "variant index 0 <= i < " + std::to_string(count); }

}  // namespace korvelin::json::messages
