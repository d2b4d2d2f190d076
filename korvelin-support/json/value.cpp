#include "korvelin-support/json/value.hpp"

#include "korvelin-support/json/reader.hpp"
#include "korvelin-support/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>

namespace korvelin::json {
namespace {

// Recursion is bounded by the reader's nesting budget.
Value read(detail::TextReader& reader) {
  using detail::Peek;
  switch (reader.peek()) {
    case Peek::Null: reader.parse_null(); return nullptr;
    case Peek::True:
    case Peek::False: return reader.parse_bool();
    case Peek::Number: {
      const detail::Number n = reader.parse_number();
      switch (n.kind) {
        case detail::Number::Kind::Unsigned: return n.u;
        case detail::Number::Kind::Signed: return n.i;
        case detail::Number::Kind::Float: return n.f;
      }
      return nullptr;  // unreachable: every kind is handled above
    }
    case Peek::String: return reader.parse_string();
    case Peek::Array: {
      Value array = Value::array();
      reader.begin_array();
      for (bool first = true; reader.next_element(first); first = false) array.push_back(read(reader));
      reader.end_array();
      return array;
    }
    case Peek::Object: {
      Value object = Value::object();
      reader.begin_object();
      for (bool first = true; reader.next_key(first); first = false) {
        std::string key = reader.parse_key();
        Value member = read(reader);
        object[std::move(key)] = std::move(member);
      }
      reader.end_object();
      return object;
    }
    case Peek::Eof:
    case Peek::Other: break;
  }
  reader.fail_expected_value();
}

bool integers_equal(const Value& a, const Value& b) {
  if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
  const Value& signed_one = a.is_number_unsigned() ? b : a;
  const Value& unsigned_one = a.is_number_unsigned() ? a : b;
  const auto s = signed_one.get<std::int64_t>();
  return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_one.get<std::uint64_t>();
}

}  // namespace

Decoded<Value> parse_value(std::string_view text, ReadLimits limits) {
  try {
    detail::TextReader reader(text, limits);
    Value value = read(reader);
    reader.finish();
    return value;
  } catch (detail::ReadFault& fault) {
    return std::unexpected(std::move(fault.error));
  }
}

std::string dump(const Value& value, Style style) {
  TextWriter writer(style);
  writer.value(value);
  return writer.take();
}

bool strict_equal(const Value& a, const Value& b) {
  if (a.is_number_integer() && b.is_number_integer()) return integers_equal(a, b);
  if (a.is_number_integer() || b.is_number_integer()) return false;  // an integer against a float or other
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (!strict_equal(a[k], b[k])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both maps iterate in key order, so members pair up in step.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !strict_equal(*ia, *ib)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace korvelin::json
