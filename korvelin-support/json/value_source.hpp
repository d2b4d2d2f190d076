#pragma once
// Reads records from a parsed JSON value (tool arguments, engine values).
// A parsed object already holds each key once, in byte order, so no
// repeated member is ever reported; failures carry no position.
#include "korvelin-support/json/codec.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace korvelin::json::detail {

class ValueSource final : public Source {
 public:
  explicit ValueSource(const Value& root, std::uint32_t max_depth = ReadLimits{}.max_depth);

  Token peek() override;
  void take_null() override;
  Number take_number() override;
  bool take_bool() override;
  std::string take_string() override;
  void begin_array() override;
  bool next_element(bool first) override;
  void end_array() override;
  void end_fixed_array(std::size_t taken) override;
  void begin_object() override;
  bool next_key(bool first) override;
  std::string_view take_key() override;
  void colon() override {}
  void end_object() override;
  void skip_value() override;
  Buffered buffer(Content& storage) override;
  Value take_any() override;
  EnumHead begin_enum() override;
  void end_enum() override;
  void read_unit_payload() override;
  [[noreturn]] void fail(Fault fault, std::string message) override;
  [[noreturn]] void fail_after_key(std::string message) override;
  [[noreturn]] void invalid_type(std::string_view expected) override;
  Spot here() const override { return Spot{}; }
  bool index_tags() const override { return false; }
  std::size_t size_hint() const override { return frames_.empty() ? 0 : frames_.back().node->size(); }

 private:
  struct Frame {
    const Value* node;
    Value::const_iterator next;
  };
  void open();

  const Value* cur_;  // the value to read next
  std::uint32_t max_depth_;
  std::vector<Frame> frames_;
};

}  // namespace korvelin::json::detail
