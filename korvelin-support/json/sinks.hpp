#pragma once
// Where the engine writes records: JSON text (compact or pretty, members in
// the order written) or a JSON value (object keys in byte order).
#include "korvelin-support/json/codec.hpp"
#include "korvelin-support/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace korvelin::json::detail {

class TextSink final : public Sink {
 public:
  explicit TextSink(Style style) : writer_(style) {}

  void null() override { writer_.null(); }
  void boolean(bool value) override { writer_.boolean(value); }
  void u64(std::uint64_t value) override { writer_.u64(value); }
  void i64(std::int64_t value) override { writer_.i64(value); }
  void f64(double value) override { writer_.f64(value); }
  void string(std::string_view utf8) override { writer_.string(utf8); }
  void value(const Value& value) override { writer_.value(value); }
  void begin_object() override { writer_.begin_object(); }
  void key(std::string_view name) override { writer_.key(name); }
  void end_object() override { writer_.end_object(); }
  void begin_array() override { writer_.begin_array(); }
  void end_array() override { writer_.end_array(); }

  void reserve(std::size_t bytes) { writer_.reserve(bytes); }
  // Whether every string and key written was UTF-8.
  bool all_utf8() const { return writer_.all_utf8(); }
  std::string take() { return writer_.take(); }

 private:
  TextWriter writer_;
};

class ValueSink final : public Sink {
 public:
  void null() override { slot() = nullptr; }
  void boolean(bool value) override { slot() = value; }
  void u64(std::uint64_t value) override { slot() = value; }
  void i64(std::int64_t value) override { slot() = value; }
  void f64(double value) override { slot() = value; }
  void string(std::string_view utf8) override { slot() = std::string(utf8); }
  void value(const Value& value) override { slot() = value; }
  void begin_object() override { open(Value::object()); }
  void key(std::string_view name) override { key_.assign(name); }
  void end_object() override { stack_.pop_back(); }
  void begin_array() override { open(Value::array()); }
  void end_array() override { stack_.pop_back(); }

  Value take() { return std::move(root_); }

 private:
  Value& slot();
  void open(Value container);

  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

}  // namespace korvelin::json::detail
