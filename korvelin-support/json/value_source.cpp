#include "korvelin-support/json/value_source.hpp"

#include "korvelin-support/json/content.hpp"
#include "korvelin-support/json/messages.hpp"

#include <utility>

namespace korvelin::json::detail {
namespace {

messages::Found found_of_value(const Value& v) {
  using messages::Found;
  switch (v.type()) {
    case Value::value_t::boolean: return Found::of_bool(v.get<bool>());
    case Value::value_t::number_unsigned: return Found::of_unsigned(v.get<std::uint64_t>());
    case Value::value_t::number_integer: return Found::of_signed(v.get<std::int64_t>());
    case Value::value_t::number_float: return Found::of_float(v.get<double>());
    case Value::value_t::string: return Found::of_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
    case Value::value_t::binary: return Found::sequence();
    case Value::value_t::object: return Found::map();
    case Value::value_t::null:
    case Value::value_t::discarded: break;
  }
  return Found::null();
}

}  // namespace

ValueSource::ValueSource(const Value& root, std::uint32_t max_depth) : cur_(&root), max_depth_(max_depth) {
  frames_.reserve(8);
}

Token ValueSource::peek() {
  if (cur_ == nullptr) return Token::End;
  switch (cur_->type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: return Token::Null;
    case Value::value_t::boolean: return Token::Bool;
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer:
    case Value::value_t::number_float: return Token::Number;
    case Value::value_t::string: return Token::String;
    case Value::value_t::array: return Token::Array;
    case Value::value_t::object: return Token::Object;
    case Value::value_t::binary: break;
  }
  return Token::Other;
}

void ValueSource::take_null() { cur_ = nullptr; }

Number ValueSource::take_number() {
  Number n;
  if (cur_->is_number_float()) {
    n.kind = Number::Kind::Float;
    n.f = cur_->get<double>();
  } else if (cur_->is_number_unsigned()) {
    n.kind = Number::Kind::Unsigned;
    n.u = cur_->get<std::uint64_t>();
  } else if (const auto i = cur_->get<std::int64_t>(); i >= 0) {
    // Values built in code hold non-negative integers as signed.
    n.kind = Number::Kind::Unsigned;
    n.u = static_cast<std::uint64_t>(i);
  } else {
    n.kind = Number::Kind::Signed;
    n.i = i;
  }
  cur_ = nullptr;
  return n;
}

bool ValueSource::take_bool() {
  const bool b = cur_->get<bool>();
  cur_ = nullptr;
  return b;
}

std::string ValueSource::take_string() {
  std::string s = cur_->get_ref<const std::string&>();
  cur_ = nullptr;
  return s;
}

void ValueSource::open() {
  if (frames_.size() >= max_depth_) fail(Fault::Syntax, "recursion limit exceeded");
  frames_.push_back(Frame{cur_, cur_->cbegin()});
  cur_ = nullptr;
}

void ValueSource::begin_array() { open(); }

bool ValueSource::next_element(bool) {
  Frame& frame = frames_.back();
  if (frame.next == frame.node->cend()) return false;
  cur_ = &*frame.next;
  ++frame.next;
  return true;
}

void ValueSource::end_array() { frames_.pop_back(); }

void ValueSource::end_fixed_array(std::size_t) {
  const Frame& frame = frames_.back();
  if (frame.next != frame.node->cend()) {
    fail(Fault::Data, messages::invalid_length(frame.node->size(), "fewer elements in array"));
  }
  frames_.pop_back();
}

void ValueSource::begin_object() { open(); }

bool ValueSource::next_key(bool) { return frames_.back().next != frames_.back().node->cend(); }

std::string_view ValueSource::take_key() {
  Frame& frame = frames_.back();
  cur_ = &frame.next.value();
  const std::string_view key = frame.next.key();
  ++frame.next;
  return key;
}

void ValueSource::end_object() { frames_.pop_back(); }

void ValueSource::skip_value() { cur_ = nullptr; }

Buffered ValueSource::buffer(Content& storage) {
  const auto depth_left = max_depth_ - static_cast<std::uint32_t>(frames_.size());
  content_of_value(*cur_, storage, depth_left);
  cur_ = nullptr;
  // An index never names a variant in a parsed value: the tag must be text.
  return Buffered{&storage, Spot{}, false};
}

Value ValueSource::take_any() {
  Value v = *cur_;
  cur_ = nullptr;
  return v;
}

EnumHead ValueSource::begin_enum() {
  if (cur_ == nullptr) invalid_type("string or map");
  if (cur_->is_string()) {
    EnumHead head{cur_->get_ref<const std::string&>(), std::nullopt, false};
    cur_ = nullptr;
    return head;
  }
  if (!cur_->is_object()) invalid_type("string or map");
  if (cur_->size() != 1) fail(Fault::Data, messages::invalid_value(messages::Found::map(), "map with a single key"));
  open();
  return EnumHead{std::string(take_key()), std::nullopt, true};
}

void ValueSource::end_enum() { frames_.pop_back(); }

void ValueSource::read_unit_payload() {
  if (cur_ != nullptr && !cur_->is_null()) invalid_type("unit");
  cur_ = nullptr;
}

void ValueSource::fail(Fault fault, std::string message) {
  throw ReadFault(DecodeError{fault, std::move(message), {}, std::nullopt});
}

void ValueSource::fail_after_key(std::string message) { fail(Fault::Data, std::move(message)); }

void ValueSource::invalid_type(std::string_view expected) {
  const messages::Found found = cur_ != nullptr ? found_of_value(*cur_) : messages::Found::null();
  fail(Fault::Data, messages::invalid_type(found, expected));
}

}  // namespace korvelin::json::detail
