#include "korvelin-support/json/text_source.hpp"

#include "korvelin-support/json/content.hpp"
#include "korvelin-support/json/messages.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace korvelin::json::detail {

TextSource::TextSource(std::string_view text, ReadLimits limits) : text_(text), reader_(text, limits) {}

Token TextSource::peek() {
  switch (reader_.peek()) {
    case Peek::Null: return Token::Null;
    case Peek::True:
    case Peek::False: return Token::Bool;
    case Peek::Number: return Token::Number;
    case Peek::String: return Token::String;
    case Peek::Array: return Token::Array;
    case Peek::Object: return Token::Object;
    case Peek::Eof: return Token::End;
    case Peek::Other: break;
  }
  return Token::Other;
}

// Recursion is bounded by the reader's nesting budget.
void TextSource::build(Content& out) {
  using K = Content::Kind;
  switch (reader_.peek()) {
    case Peek::Null:
      reader_.parse_null();
      out.kind = K::Null;
      return;
    case Peek::True:
    case Peek::False:
      out.kind = K::Bool;
      out.boolean = reader_.parse_bool();
      return;
    case Peek::Number: {
      const Number n = reader_.parse_number();
      switch (n.kind) {
        case Number::Kind::Unsigned: out.kind = K::Unsigned; out.u = n.u; break;
        case Number::Kind::Signed: out.kind = K::Signed; out.i = n.i; break;
        case Number::Kind::Float: out.kind = K::Float; out.f = n.f; break;
      }
      return;
    }
    case Peek::String:
      out.kind = K::String;
      out.text = reader_.parse_string();
      return;
    case Peek::Array:
      out.kind = K::Array;
      reader_.begin_array();
      for (bool first = true; reader_.next_element(first); first = false) build(out.items.emplace_back());
      reader_.end_array();
      return;
    case Peek::Object:
      out.kind = K::Object;
      reader_.begin_object();
      for (bool first = true; reader_.next_key(first); first = false) {
        out.keys.push_back(reader_.parse_key());
        build(out.items.emplace_back());
      }
      reader_.end_object();
      return;
    case Peek::Eof:
    case Peek::Other: break;
  }
  reader_.fail_expected_value();
}

Buffered TextSource::buffer(Content& storage) {
  build(storage);
  return Buffered{&storage, Spot(reader_, reader_.offset()), true};
}

Value TextSource::take_any() {
  Content content;
  build(content);
  return value_of_content(content);
}

// From text an enumeration is a string or an object of one member; any
// other value is a syntax fault, as is an object that goes on after it.
EnumHead TextSource::begin_enum() {
  switch (reader_.peek()) {
    case Peek::String: return EnumHead{reader_.parse_string(), std::nullopt, false};
    case Peek::Object:
      reader_.begin_object();
      if (!reader_.next_key(true)) reader_.fail_at_peek(Fault::Syntax, "expected value");
      return EnumHead{reader_.parse_key_name(), std::nullopt, true};
    case Peek::Eof: reader_.fail(Fault::Syntax, "EOF while parsing a value");
    default: reader_.fail_at_peek(Fault::Syntax, "expected value");
  }
}

void TextSource::end_enum() {
  reader_.peek();  // skips white space
  if (reader_.offset() >= text_.size()) reader_.fail(Fault::Syntax, "EOF while parsing an object");
  if (text_[reader_.offset()] != '}') reader_.fail(Fault::Syntax, "expected value");
  reader_.end_object();
}

void TextSource::read_unit_payload() {
  if (reader_.peek() != Peek::Null) invalid_type("unit");
  reader_.parse_null();
}

void TextSource::fail(Fault fault, std::string message) { reader_.fail(fault, std::move(message)); }

void TextSource::fail_after_key(std::string message) {
  throw ReadFault(DecodeError{Fault::Data, std::move(message), {}, reader_.key_end_position()});
}

// The wrong value is read through (a bracket is not entered), so the
// failure stands just after it.
void TextSource::invalid_type(std::string_view expected) {
  using messages::Found;
  Found found;
  std::string text;
  switch (reader_.peek()) {
    case Peek::Null:
      reader_.parse_null();
      found = Found::null();
      break;
    case Peek::True:
    case Peek::False: found = Found::of_bool(reader_.parse_bool()); break;
    case Peek::Number: {
      const Number n = reader_.parse_number();
      found = n.kind == Number::Kind::Unsigned ? Found::of_unsigned(n.u)
              : n.kind == Number::Kind::Signed ? Found::of_signed(n.i)
                                               : Found::of_float(n.f);
      break;
    }
    case Peek::String:
      text = reader_.parse_string();
      found = Found::of_string(text);
      break;
    case Peek::Array: found = Found::sequence(); break;
    case Peek::Object: found = Found::map(); break;
    case Peek::Eof:
    case Peek::Other: reader_.fail_expected_value();
  }
  reader_.fail(Fault::Data, messages::invalid_type(found, expected));
}

}  // namespace korvelin::json::detail
