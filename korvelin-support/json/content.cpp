#include "korvelin-support/json/content.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace korvelin::json::detail {
namespace {

void convert(const Value& value, Content& out, std::uint32_t depth_left) {
  using K = Content::Kind;
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out.kind = K::Null; return;
    case Value::value_t::boolean:
      out.kind = K::Bool;
      out.boolean = value.get<bool>();
      return;
    case Value::value_t::number_unsigned:
      out.kind = K::Unsigned;
      out.u = value.get<std::uint64_t>();
      return;
    case Value::value_t::number_integer: {
      const auto i = value.get<std::int64_t>();
      if (i >= 0) {
        out.kind = K::Unsigned;
        out.u = static_cast<std::uint64_t>(i);
      } else {
        out.kind = K::Signed;
        out.i = i;
      }
      return;
    }
    case Value::value_t::number_float:
      out.kind = K::Float;
      out.f = value.get<double>();
      return;
    case Value::value_t::string:
      out.kind = K::String;
      out.text = value.get_ref<const std::string&>();
      return;
    case Value::value_t::binary:
    case Value::value_t::array:
    case Value::value_t::object: break;
  }
  if (depth_left == 0) {
    throw ReadFault(DecodeError{Fault::Syntax, "recursion limit exceeded", {}, std::nullopt});
  }
  if (value.is_binary()) {  // never produced by parsing; read as its bytes
    out.kind = K::Array;
    for (std::uint8_t byte : value.get_binary()) {
      Content& element = out.items.emplace_back();
      element.kind = K::Unsigned;
      element.u = byte;
    }
    return;
  }
  out.kind = value.is_array() ? K::Array : K::Object;
  out.items.resize(value.size());
  std::size_t k = 0;
  for (auto it = value.begin(); it != value.end(); ++it, ++k) {
    if (value.is_object()) out.keys.push_back(it.key());
    convert(*it, out.items[k], depth_left - 1);
  }
}

}  // namespace

void content_of_value(const Value& value, Content& out, std::uint32_t max_depth) { convert(value, out, max_depth); }

Value value_of_content(const Content& content) {
  using K = Content::Kind;
  switch (content.kind) {
    case K::Null: return nullptr;
    case K::Bool: return content.boolean;
    case K::Unsigned: return content.u;
    case K::Signed: return content.i;
    case K::Float: return content.f;
    case K::String: return content.text;
    case K::Array: {
      Value array = Value::array();
      for (const Content& element : content.items) array.push_back(value_of_content(element));
      return array;
    }
    case K::Object: {
      Value object = Value::object();
      for (std::size_t k = 0; k < content.items.size(); ++k) object[content.keys[k]] = value_of_content(content.items[k]);
      return object;
    }
  }
  return nullptr;
}

messages::Found found_of(const Content& content) {
  using messages::Found;
  using K = Content::Kind;
  switch (content.kind) {
    case K::Null: return Found::null();
    case K::Bool: return Found::of_bool(content.boolean);
    case K::Unsigned: return Found::of_unsigned(content.u);
    case K::Signed: return Found::of_signed(content.i);
    case K::Float: return Found::of_float(content.f);
    case K::String: return Found::of_string(content.text);
    case K::Array: return Found::sequence();
    case K::Object: return Found::map();
  }
  return Found::null();
}

// ---------------------------------------------------------------- ContentSource

ContentSource::ContentSource(const Content& root, Spot at, bool index_tags, View view)
    : root_(&root), cur_(&root), at_(at), index_tags_(index_tags), view_(view) {}

const Content& ContentSource::current() const {
  // The engine peeks before every read, so a taken value is not read again;
  // should it be, it reads as null rather than through a null pointer.
  static const Content nothing;
  return cur_ != nullptr ? *cur_ : nothing;
}

Token ContentSource::peek() {
  if (cur_ == nullptr) return Token::End;
  switch (cur_->kind) {
    case Content::Kind::Null: return Token::Null;
    case Content::Kind::Bool: return Token::Bool;
    case Content::Kind::Unsigned:
    case Content::Kind::Signed:
    case Content::Kind::Float: return Token::Number;
    case Content::Kind::String: return Token::String;
    case Content::Kind::Array: return Token::Array;
    case Content::Kind::Object: return Token::Object;
  }
  return Token::Other;
}

void ContentSource::take_null() { cur_ = nullptr; }

Number ContentSource::take_number() {
  Number n;
  switch (current().kind) {
    case Content::Kind::Unsigned: n.kind = Number::Kind::Unsigned; n.u = current().u; break;
    case Content::Kind::Signed: n.kind = Number::Kind::Signed; n.i = current().i; break;
    default: n.kind = Number::Kind::Float; n.f = current().f; break;
  }
  cur_ = nullptr;
  return n;
}

bool ContentSource::take_bool() {
  const bool b = current().boolean;
  cur_ = nullptr;
  return b;
}

std::string ContentSource::take_string() {
  std::string s = current().text;
  cur_ = nullptr;
  return s;
}

void ContentSource::open(Content::Kind kind) {
  const Content& node = current();
  Frame frame{&node, 0, 0, node.items.size(), SIZE_MAX};
  if (&node == root_ && frames_.empty()) {
    if (kind == Content::Kind::Array) frame.start = frame.next = std::min(view_.first_element, frame.end);
    if (kind == Content::Kind::Object) frame.skip = view_.skip_member;
  }
  frames_.push_back(frame);
  cur_ = nullptr;
}

void ContentSource::begin_array() { open(Content::Kind::Array); }

bool ContentSource::next_element(bool) {
  Frame& frame = frames_.back();
  if (frame.next >= frame.end) return false;
  cur_ = &frame.node->items[frame.next++];
  return true;
}

void ContentSource::end_array() { frames_.pop_back(); }

void ContentSource::end_fixed_array(std::size_t taken) {
  const Frame& frame = frames_.back();
  if (frame.next < frame.end) {
    fail(Fault::Data, messages::invalid_length(frame.end - frame.start, messages::elements_in_sequence(taken)));
  }
  frames_.pop_back();
}

void ContentSource::begin_object() { open(Content::Kind::Object); }

bool ContentSource::next_key(bool) {
  Frame& frame = frames_.back();
  if (frame.next == frame.skip) ++frame.next;
  return frame.next < frame.end;
}

std::string_view ContentSource::take_key() {
  Frame& frame = frames_.back();
  cur_ = &frame.node->items[frame.next];
  return frame.node->keys[frame.next++];
}

void ContentSource::end_object() { frames_.pop_back(); }

void ContentSource::skip_value() { cur_ = nullptr; }

Buffered ContentSource::buffer(Content&) {
  Buffered b{&current(), at_, index_tags_};
  cur_ = nullptr;
  return b;
}

Value ContentSource::take_any() {
  Value v = value_of_content(current());
  cur_ = nullptr;
  return v;
}

EnumHead ContentSource::begin_enum() {
  const Content& node = current();
  switch (node.kind) {
    case Content::Kind::String: {
      EnumHead head{node.text, std::nullopt, false};
      cur_ = nullptr;
      return head;
    }
    case Content::Kind::Object: {
      if (node.items.size() != 1) fail(Fault::Data, messages::invalid_value(messages::Found::map(), "map with a single key"));
      frames_.push_back(Frame{&node, 0, 1, 1, SIZE_MAX});
      cur_ = &node.items[0];
      return EnumHead{node.keys[0], std::nullopt, true};
    }
    case Content::Kind::Unsigned:
      if (index_tags_) {
        cur_ = nullptr;
        return EnumHead{{}, node.u, false};
      }
      break;
    default: break;
  }
  invalid_type("string or map");
}

void ContentSource::end_enum() { frames_.pop_back(); }

// A unit variant's value: null, or here also an empty object.
void ContentSource::read_unit_payload() {
  const Content& node = current();
  if (node.kind == Content::Kind::Null || (node.kind == Content::Kind::Object && node.items.empty())) {
    cur_ = nullptr;
    return;
  }
  invalid_type("unit");
}

void ContentSource::fail(Fault fault, std::string message) {
  throw ReadFault(DecodeError{fault, std::move(message), {}, at_.position()});
}

void ContentSource::fail_after_key(std::string message) { fail(Fault::Data, std::move(message)); }

void ContentSource::invalid_type(std::string_view expected) {
  fail(Fault::Data, messages::invalid_type(found_of(current()), expected));
}

}  // namespace korvelin::json::detail
