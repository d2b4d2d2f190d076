#include "korvelin-support/json/sinks.hpp"

#include "korvelin-support/json/value.hpp"

namespace korvelin::json::detail {

// A nested value is dumped whole; in the pretty style its lines are moved
// in to the current level (strings never hold a raw line break).
void TextSink::value(const Value& value) {
  std::string text = dump(value, style_);
  if (style_ == Style::Pretty && depth_ > 0 && text.find('\n') != std::string::npos) {
    const std::string indent(2 * depth_, ' ');
    std::string shifted;
    shifted.reserve(text.size() + indent.size() * 8);
    for (char c : text) {
      shifted.push_back(c);
      if (c == '\n') shifted += indent;
    }
    text = std::move(shifted);
  }
  writer_.raw(text);
}

Value& ValueSink::slot() {
  if (stack_.empty()) return root_;
  Value& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(nullptr);
    return top.back();
  }
  return top[key_];
}

void ValueSink::open(Value container) {
  Value& place = slot();
  place = std::move(container);
  stack_.push_back(&place);
}

}  // namespace korvelin::json::detail
