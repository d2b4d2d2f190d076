#include "korvelin-support/json/writer.hpp"

#include "korvelin-support/json/scan.hpp"
#include "korvelin-support/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace korvelin::json {
namespace {

// Where the writers below append: a TextWriter, or a plain string.
struct StringOut {
  std::string& s;
  void put(char c) { s.push_back(c); }
  void put(std::string_view bytes) { s.append(bytes); }
  void put_quoted(std::string_view bytes) {
    s.push_back('"');
    s.append(bytes);
    s.push_back('"');
  }
};

template <class Out>
void put_escape(Out& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (b) {
    case '"': out.put("\\\""); break;
    case '\\': out.put("\\\\"); break;
    case '\b': out.put("\\b"); break;
    case '\t': out.put("\\t"); break;
    case '\n': out.put("\\n"); break;
    case '\f': out.put("\\f"); break;
    case '\r': out.put("\\r"); break;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      out.put(std::string_view(escape, sizeof escape));
    }
  }
}

// Plain runs are copied whole; with `Check`, characters beyond ASCII are
// checked where they stand and stay in the run. False when `Check` found
// bytes that are not UTF-8 (written all the same).
template <bool Check, class Out>
bool put_string(Out& out, std::string_view text) {
  std::size_t k = detail::next_special_byte<Check>(text, 0);
  if (k == text.size()) {  // the common case: nothing to escape or check
    out.put_quoted(text);
    return true;
  }
  out.put('"');
  bool valid = true;
  std::size_t run = 0;
  while (k < text.size()) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (Check && b >= 0x80) {
      const std::size_t length = support::utf8::sequence_length(text, k);
      if (length == 0) valid = false;
      k = detail::next_special_byte<Check>(text, k + (length == 0 ? 1 : length));
      continue;
    }
    out.put(text.substr(run, k - run));
    put_escape(out, b);
    run = k + 1;
    k = detail::next_special_byte<Check>(text, run);
  }
  out.put(text.substr(run));
  out.put('"');
  return valid;
}

template <class Out, class Integer>
void put_integer(Out& out, Integer value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

template <class Out>
void put_double(Out& out, double value) {
  if (!std::isfinite(value)) {
    out.put("null");
    return;
  }
  // The shortest round-trip digits come as "d.ddde±xx"; they are laid out
  // again below.
  char buffer[40];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  if (sci.starts_with('-')) {
    out.put('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  char digit_buffer[24];  // at most 17 significant digits
  std::size_t length = 0;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digit_buffer[length++] = c;
  }
  const std::string_view digits(digit_buffer, length);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int count = static_cast<int>(length);
  const int point = exponent + 1;  // integer digits before the decimal point
  auto zeros = [&out](int n) {
    for (int k = 0; k < n; ++k) out.put('0');
  };
  if (point >= count && point <= 16) {
    out.put(digits);
    zeros(point - count);
    out.put(".0");
  } else if (point > 0 && point <= 16) {
    out.put(digits.substr(0, static_cast<std::size_t>(point)));
    out.put('.');
    out.put(digits.substr(static_cast<std::size_t>(point)));
  } else if (point > -5 && point <= 0) {
    out.put("0.");
    zeros(-point);
    out.put(digits);
  } else {
    out.put(digits[0]);
    if (count > 1) {
      out.put('.');
      out.put(digits.substr(1));
    }
    out.put('e');
    put_integer(out, point - 1);
  }
}

}  // namespace

void write_string(std::string& out, std::string_view utf8) {
  StringOut sink{out};
  put_string<false>(sink, utf8);
}

bool write_checked_string(std::string& out, std::string_view text) {
  StringOut sink{out};
  return put_string<true>(sink, text);
}

void write_u64(std::string& out, std::uint64_t value) {
  StringOut sink{out};
  put_integer(sink, value);
}

void write_i64(std::string& out, std::int64_t value) {
  StringOut sink{out};
  put_integer(sink, value);
}

void write_double(std::string& out, double value) {
  StringOut sink{out};
  put_double(sink, value);
}

// ---------------------------------------------------------------- TextWriter

void TextWriter::grow(std::size_t bytes) {
  const std::size_t wanted = std::max({buffer_.size() * 2, length_ + bytes, std::size_t{256}});
  // The bytes past the text are only ever written before they are read.
  buffer_.resize_and_overwrite(wanted, [](char*, std::size_t size) { return size; });
}

void TextWriter::reserve(std::size_t bytes) {
  if (buffer_.size() < bytes) buffer_.resize_and_overwrite(bytes, [](char*, std::size_t size) { return size; });
}

const std::string& TextWriter::text() const {
  buffer_.resize(length_);
  return buffer_;
}

std::string TextWriter::take() {
  buffer_.resize(length_);
  length_ = 0;
  return std::move(buffer_);
}

void TextWriter::new_line() {
  put('\n');
  const std::size_t indent = 2 * frames_.size();
  std::memset(room(indent), ' ', indent);
  length_ += indent;
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  Frame& frame = frames_.back();
  if (!frame.empty) put(',');
  frame.empty = false;
  if (style_ == Style::Pretty) new_line();
}

void TextWriter::key(std::string_view name) {
  Frame& frame = frames_.back();
  if (!frame.empty) put(',');
  frame.empty = false;
  if (style_ == Style::Pretty) new_line();
  if (!put_string<true>(*this, name)) all_utf8_ = false;
  put(style_ == Style::Pretty ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void TextWriter::close(char bracket) {
  const bool empty = frames_.back().empty;
  frames_.pop_back();
  if (!empty && style_ == Style::Pretty) new_line();
  put(bracket);
}

void TextWriter::begin_object() {
  before_value();
  put('{');
  frames_.push_back(Frame{true, true});
}

void TextWriter::end_object() { close('}'); }

void TextWriter::begin_array() {
  before_value();
  put('[');
  frames_.push_back(Frame{false, true});
}

void TextWriter::end_array() { close(']'); }

void TextWriter::null() {
  before_value();
  put("null");
}

void TextWriter::boolean(bool value) {
  before_value();
  put(value ? std::string_view("true") : std::string_view("false"));
}

void TextWriter::u64(std::uint64_t value) {
  before_value();
  put_integer(*this, value);
}

void TextWriter::i64(std::int64_t value) {
  before_value();
  put_integer(*this, value);
}

void TextWriter::f64(double value) {
  before_value();
  put_double(*this, value);
}

void TextWriter::string(std::string_view utf8) {
  before_value();
  if (!put_string<true>(*this, utf8)) all_utf8_ = false;
}

void TextWriter::raw(std::string_view json_text) {
  before_value();
  put(json_text);
}

void TextWriter::value(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: null(); return;
    case Value::value_t::boolean: boolean(value.get<bool>()); return;
    case Value::value_t::number_integer: i64(value.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: u64(value.get<std::uint64_t>()); return;
    case Value::value_t::number_float: f64(value.get<double>()); return;
    case Value::value_t::string: string(value.get_ref<const std::string&>()); return;
    case Value::value_t::array:
      begin_array();
      for (const Value& element : value) this->value(element);
      end_array();
      return;
    case Value::value_t::object:
      begin_object();
      for (const auto& [name, member] : value.items()) {
        key(name);
        this->value(member);
      }
      end_object();
      return;
    case Value::value_t::binary:
      // Never produced by parsing; written as the array of its bytes.
      begin_array();
      for (std::uint8_t byte : value.get_binary()) u64(byte);
      end_array();
      return;
  }
}

}  // namespace korvelin::json
