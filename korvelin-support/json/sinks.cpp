#include "korvelin-support/json/sinks.hpp"

#include "korvelin-support/json/value.hpp"

namespace korvelin::json::detail {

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
