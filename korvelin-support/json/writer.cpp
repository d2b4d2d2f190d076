#include "korvelin-support/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace korvelin::json {

void write_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t k = 0; k < utf8.size(); ++k) {
    const auto b = static_cast<unsigned char>(utf8[k]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(utf8.substr(run, k - run));
    run = k + 1;
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
  }
  out.append(utf8.substr(run));
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void write_i64(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest round-trip digits come as "d.ddde±xx"; they are laid out
  // again below.
  char buffer[40];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  if (sci.starts_with('-')) {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // integer digits before the decimal point
  if (point >= length && point <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - length), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    write_i64(out, point - 1);
  }
}

// ---------------------------------------------------------------- TextWriter

void TextWriter::new_line() {
  out_.push_back('\n');
  out_.append(2 * frames_.size(), ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  Frame& frame = frames_.back();
  if (!frame.empty) out_.push_back(',');
  frame.empty = false;
  if (style_ == Style::Pretty) new_line();
}

void TextWriter::key(std::string_view name) {
  Frame& frame = frames_.back();
  if (!frame.empty) out_.push_back(',');
  frame.empty = false;
  if (style_ == Style::Pretty) new_line();
  write_string(out_, name);
  out_.append(style_ == Style::Pretty ? ": " : ":");
  after_key_ = true;
}

void TextWriter::close(char bracket) {
  const bool empty = frames_.back().empty;
  frames_.pop_back();
  if (!empty && style_ == Style::Pretty) new_line();
  out_.push_back(bracket);
}

void TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  frames_.push_back(Frame{true, true});
}

void TextWriter::end_object() { close('}'); }

void TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  frames_.push_back(Frame{false, true});
}

void TextWriter::end_array() { close(']'); }

void TextWriter::null() {
  before_value();
  out_.append("null");
}

void TextWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void TextWriter::u64(std::uint64_t value) {
  before_value();
  write_u64(out_, value);
}

void TextWriter::i64(std::int64_t value) {
  before_value();
  write_i64(out_, value);
}

void TextWriter::f64(double value) {
  before_value();
  write_double(out_, value);
}

void TextWriter::string(std::string_view utf8) {
  before_value();
  write_string(out_, utf8);
}

void TextWriter::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
}

}  // namespace korvelin::json
