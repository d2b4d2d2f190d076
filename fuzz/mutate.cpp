#include "fuzz/mutate.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

namespace korvelin::fuzz {
namespace {

using namespace std::string_view_literals;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that change what a JSON reader does: structure, escapes, number
// letters, control characters and the edges of UTF-8 lead and follow bytes.
constexpr std::string_view kBytes =
    "{}[]\",:\\/ \t\n\r-+.0123456789eEuDnltrfa\x00\x01\x1f\x7f\x80\xbf\xc0\xc1\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff"sv;

// Numbers at the edges of the integer widths, of doubles and of the grammar.
constexpr std::string_view kNumbers[] = {
    "0", "-0", "-0.0", "0.0", "1.0", "1", "-1", "2.5", "0.1", "1e-7", "1.5e20", "1E+2", "1e0", "100.0",
    "255", "256", "-128", "-129", "65535", "65536", "4294967295", "4294967296", "-2147483648", "-2147483649",
    "9007199254740993", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "18446744073709551615", "18446744073709551616", "-18446744073709551616",
    "1e308", "1.7976931348623157e308", "1.7976931348623159e308", "1e309", "-1e309", "4.9e-324", "2.4e-324",
    "5e-324", "1e-400", "-1e-400", "1e99999999999999999999", "1e-99999999999999999999", "0e99999999999",
    "0.0e-99999999999999999999", "123456789012345678901234567890", "-123456789012345678901234567890.5",
    "01", "-01", "1.", ".5", "-", "+1", "1e", "1e+", "--1", "0x10", "1_000", "Infinity", "NaN", "-Infinity",
};

// Fragments that strings must survive or be refused for: lone and reversed
// surrogates, overlong and out-of-range UTF-8, raw control characters,
// broken escapes.
constexpr std::string_view kStringBits[] = {
    "\\ud800", "\\udc00", "\\ud800\\udc00", "\\udbff\\udfff", "\\uDFFF\\uD800", "\\ud83d\\ude00", "\\ud800\\u0041",
    "\\ud800\\", "\\u0000", "\\u001f", "\\u007f", "\\u00e9", "\\uFFFF", "\\uFEFF", "\xed\xa0\x80", "\xed\xbf\xbf",
    "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xf0\x80\x80\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80",
    "\xf8\x88\x80\x80\x80", "\xff", "\xfe", "\x80", "\xbf", "\xe4\xb8", "\xf0\x9f\x98", "\x00"sv, "\x01", "\x1f",
    "\x7f", "\t", "\n", "\\", "\\x41", "\\u12", "\\uZZZZ", "\\U00000041", "\\'", "\"", "\\/", "\\b\\f\\n\\r\\t",
    "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\xe2\x80\xa8",
};

constexpr std::string_view kValues[] = {
    "null", "true", "false", "0", "\"\"", "[]", "{}", "[null]", "{\"\":null}", "\"x\"", "[[]]", "{\"a\":{}}",
};

}  // namespace

Layout layout_of(std::string_view s) {
  Layout out;
  struct Frame {
    std::size_t open = 0;
    bool object = false;
    bool has_key = false;
    std::size_t member_begin = 0;
  };
  std::vector<Frame> stack;
  auto value_done = [&](std::size_t begin, std::size_t end) {
    out.values.push_back({begin, end});
    if (!stack.empty() && stack.back().object && stack.back().has_key) {
      out.members.push_back({stack.back().member_begin, end});
      stack.back().has_key = false;
    }
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      const std::size_t begin = i++;
      while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      if (i >= s.size()) break;
      ++i;
      out.strings.push_back({begin, i});
      std::size_t k = i;
      while (k < s.size() && is_space(s[k])) ++k;
      if (k < s.size() && s[k] == ':' && !stack.empty() && stack.back().object) {
        stack.back().has_key = true;
        stack.back().member_begin = begin;
        i = k + 1;
      } else {
        value_done(begin, i);
      }
    } else if (c == '{' || c == '[') {
      stack.push_back({i, c == '{', false, 0});
      ++i;
    } else if (c == '}' || c == ']') {
      if (stack.empty()) break;
      const Frame frame = stack.back();
      stack.pop_back();
      ++i;
      value_done(frame.open, i);
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      const std::size_t begin = i;
      while (i < s.size() && "0123456789+-.eE"sv.find(s[i]) != std::string_view::npos) ++i;
      out.numbers.push_back({begin, i});
      value_done(begin, i);
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      const std::size_t begin = i;
      while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
      value_done(begin, i);
    } else {
      ++i;
    }
  }
  return out;
}

Mutator::Mutator(std::uint64_t seed, const std::vector<std::string>& seeds) : rng_(seed) {
  std::set<std::string> words;
  for (const std::string& text : seeds) {
    for (const Span& span : layout_of(text).strings) {
      if (span.end - span.begin <= 64) words.insert(text.substr(span.begin, span.end - span.begin));
    }
  }
  words_.assign(words.begin(), words.end());
  if (words_.empty()) words_.push_back("\"kind\"");
}

std::string Mutator::mutate(const std::string& input, const std::vector<std::string>& pool, std::size_t max_bytes) {
  std::string s = input;
  std::size_t rounds = 1;
  while (rounds < 8 && one_in(2)) ++rounds;
  for (std::size_t k = 0; k < rounds; ++k) mutate_once(s, pool);
  if (s.size() > max_bytes) s.resize(max_bytes);
  return s;
}

void Mutator::mutate_once(std::string& s, const std::vector<std::string>& pool) {
  const std::size_t roll = below(100);
  bool done = true;
  if (roll < 22) {
    byte_change(s);
  } else if (roll < 30) {
    splice(s, pick(pool));
  } else if (roll < 40) {
    done = replace_value(s, one_in(3) ? s : pick(pool));
  } else if (roll < 47) {
    done = repeat_member(s);
  } else if (roll < 53) {
    done = drop_member_or_value(s);
  } else if (roll < 57) {
    done = deepen(s);
  } else if (roll < 66) {
    done = change_number(s);
  } else if (roll < 76) {
    done = change_string(s);
  } else if (roll < 81) {
    done = swap_values(s);
  } else {
    // A known key or word where another string was, or anywhere.
    const Layout layout = layout_of(s);
    const std::string& word = pick(words_);
    if (!layout.strings.empty() && !one_in(4)) {
      const Span span = layout.strings[below(layout.strings.size())];
      s.replace(span.begin, span.end - span.begin, word);
    } else {
      s.insert(below(s.size() + 1), one_in(2) ? word : word + ":");
    }
  }
  if (!done) byte_change(s);
}

void Mutator::byte_change(std::string& s) {
  const std::size_t roll = s.empty() ? 2 : below(6);
  const std::size_t at = below(s.size());
  switch (roll) {
    case 0:
      s[at] = static_cast<char>(s[at] ^ (1u << below(8)));
      break;
    case 1:
      s[at] = kBytes[below(kBytes.size())];
      break;
    case 2: {
      const std::size_t count = 1 + below(4);
      std::string bytes;
      for (std::size_t k = 0; k < count; ++k) {
        bytes += one_in(4) ? static_cast<char>(below(256)) : kBytes[below(kBytes.size())];
      }
      s.insert(below(s.size() + 1), bytes);
      break;
    }
    case 3: {
      const std::size_t length = 1 + below(one_in(4) ? s.size() - at : std::min<std::size_t>(16, s.size() - at));
      s.erase(at, length);
      break;
    }
    case 4: {
      const std::size_t length = 1 + below(std::min<std::size_t>(64, s.size() - at));
      const std::string chunk = s.substr(at, length);
      s.insert(below(s.size() + 1), chunk);
      break;
    }
    default:
      s.erase(at, 1);
      break;
  }
}

void Mutator::splice(std::string& s, const std::string& other) {
  if (one_in(2)) {
    s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
    return;
  }
  const std::size_t from = below(other.size() + 1);
  const std::size_t length = below(std::min<std::size_t>(256, other.size() - from) + 1);
  s.insert(below(s.size() + 1), other, from, length);
}

bool Mutator::replace_value(std::string& s, const std::string& other) {
  const Layout here = layout_of(s);
  if (here.values.empty()) return false;
  const Span target = here.values[below(here.values.size())];
  std::string replacement;
  if (one_in(5)) {
    replacement = kValues[below(std::size(kValues))];
  } else {
    const Layout there = layout_of(other);
    if (there.values.empty()) return false;
    const Span source = there.values[below(there.values.size())];
    replacement = other.substr(source.begin, source.end - source.begin);
  }
  s.replace(target.begin, target.end - target.begin, replacement);
  return true;
}

bool Mutator::repeat_member(std::string& s) {
  const Layout layout = layout_of(s);
  if (layout.members.empty()) return false;
  const Span member = layout.members[below(layout.members.size())];
  const std::string text = s.substr(member.begin, member.end - member.begin);
  if (one_in(2)) {
    s.insert(member.end, "," + text);
  } else {
    s.insert(member.begin, text + ",");
  }
  return true;
}

bool Mutator::drop_member_or_value(std::string& s) {
  const Layout layout = layout_of(s);
  const std::vector<Span>& spans = !layout.members.empty() && one_in(2) ? layout.members : layout.values;
  if (spans.empty()) return false;
  const Span span = spans[below(spans.size())];
  s.erase(span.begin, span.end - span.begin);
  // Take one neighbouring comma with it, so that the rest still reads.
  std::size_t k = span.begin;
  while (k > 0 && is_space(s[k - 1])) --k;
  if (k > 0 && s[k - 1] == ',') {
    s.erase(k - 1, 1);
    return true;
  }
  k = span.begin;
  while (k < s.size() && is_space(s[k])) ++k;
  if (k < s.size() && s[k] == ',') s.erase(k, 1);
  return true;
}

bool Mutator::deepen(std::string& s) {
  const Layout layout = layout_of(s);
  if (layout.values.empty()) return false;
  const Span span = layout.values[below(layout.values.size())];
  // Shallow wraps change shapes; deep ones straddle the 127-level budget.
  const std::size_t levels = one_in(2) ? 1 + below(3) : 120 + below(16);
  const bool objects = one_in(3);
  std::string open, close;
  for (std::size_t k = 0; k < levels; ++k) {
    open += objects ? "{\"d\":" : "[";
    close += objects ? "}" : "]";
  }
  if (one_in(8)) close.resize(below(close.size() + 1));
  s.insert(span.end, close);
  s.insert(span.begin, open);
  return true;
}

bool Mutator::change_number(std::string& s) {
  const Layout layout = layout_of(s);
  const std::vector<Span>& spans = layout.numbers.empty() ? layout.values : layout.numbers;
  if (spans.empty()) return false;
  const Span span = spans[below(spans.size())];
  std::string number;
  switch (below(5)) {
    case 0:
    case 1:
      number = kNumbers[below(std::size(kNumbers))];
      break;
    case 2: {  // a long integer or fraction
      number = one_in(2) ? "-" : "";
      number += static_cast<char>('1' + below(9));
      const std::size_t digits = 15 + below(one_in(4) ? 1000 : 40);
      for (std::size_t k = 0; k < digits; ++k) number += static_cast<char>('0' + below(10));
      if (one_in(2)) number.insert(1 + below(number.size() - 1), ".");
      break;
    }
    case 3: {  // a huge or tiny exponent
      number = std::to_string(below(10)) + (one_in(2) ? ".5" : "") + (one_in(2) ? "e" : "E");
      number += one_in(2) ? "-" : (one_in(2) ? "+" : "");
      const std::size_t digits = 1 + below(one_in(4) ? 30 : 4);
      for (std::size_t k = 0; k < digits; ++k) number += static_cast<char>('0' + below(10));
      break;
    }
    default:  // a tiny value written out
      number = "0." + std::string(300 + below(60), '0') + "1";
      if (one_in(2)) number = "1" + std::string(300 + below(20), '0');
      break;
  }
  s.replace(span.begin, span.end - span.begin, number);
  return true;
}

bool Mutator::change_string(std::string& s) {
  const Layout layout = layout_of(s);
  if (layout.strings.empty()) return false;
  const Span span = layout.strings[below(layout.strings.size())];
  const std::size_t inner_begin = span.begin + 1, inner_length = span.end - span.begin - 2;
  switch (below(4)) {
    case 0:
    case 1:  // a fragment somewhere inside
      s.insert(inner_begin + below(inner_length + 1), kStringBits[below(std::size(kStringBits))]);
      break;
    case 2: {  // the string made of fragments
      std::string text = "\"";
      for (std::size_t k = 1 + below(3); k > 0; --k) text += kStringBits[below(std::size(kStringBits))];
      s.replace(span.begin, span.end - span.begin, text + "\"");
      break;
    }
    default: {  // the string grown long
      const std::string inner = inner_length == 0 ? std::string("ab") : s.substr(inner_begin, inner_length);
      std::string grown;
      while (grown.size() < 4096) grown += inner;
      s.insert(inner_begin, grown);
      break;
    }
  }
  return true;
}

bool Mutator::swap_values(std::string& s) {
  const Layout layout = layout_of(s);
  if (layout.values.size() < 2) return false;
  Span a = layout.values[below(layout.values.size())];
  Span b = layout.values[below(layout.values.size())];
  if (a.begin > b.begin) std::swap(a, b);
  if (a.end > b.begin) return false;  // the same value, or one inside the other
  const std::string first = s.substr(a.begin, a.end - a.begin);
  const std::string second = s.substr(b.begin, b.end - b.begin);
  s.replace(b.begin, b.end - b.begin, first);
  s.replace(a.begin, a.end - a.begin, second);
  return true;
}

}  // namespace korvelin::fuzz
