#pragma once
// Reads records from a URL query string: pairs split at "&" and the first
// "=", "+" as a space, percent escapes decoded (application/x-www-form-
// urlencoded). The pairs are the members of one object; every value is
// text, and numbers and booleans are parsed from it.
#include "korvelin-support/json/codec.hpp"

#include <string>
#include <utility>
#include <vector>

namespace korvelin::json::detail {

// The decoded pairs of a query, empty pieces dropped. Bytes that do not
// form UTF-8 after decoding become U+FFFD.
std::vector<std::pair<std::string, std::string>> decode_query(std::string_view query);

class QuerySource final : public Source {
 public:
  explicit QuerySource(std::string_view query);

  Token peek() override;
  void take_null() override {}
  Number take_number() override { return {}; }
  bool take_bool() override { return false; }
  std::string take_string() override;
  void begin_array() override;
  bool next_element(bool) override { return false; }
  void end_array() override {}
  void end_fixed_array(std::size_t) override {}
  void begin_object() override;
  bool next_key(bool first) override;
  std::string_view take_key() override;
  void colon() override {}
  void end_object() override;
  void skip_value() override { value_ = nullptr; }
  Buffered buffer(Content& storage) override;
  Value take_any() override;
  EnumHead begin_enum() override;
  void end_enum() override {}
  void read_unit_payload() override {}

  std::uint64_t read_unsigned(std::uint64_t max, std::string_view type) override;
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view type) override;
  double read_double(std::string_view type) override;
  bool read_bool() override;

  [[noreturn]] void fail(Fault fault, std::string message) override;
  [[noreturn]] void fail_after_key(std::string message) override;
  [[noreturn]] void invalid_type(std::string_view expected) override;
  Spot here() const override { return Spot{}; }
  bool index_tags() const override { return false; }

 private:
  std::string take_value();
  // The value to read next; a query holds nothing but one object of texts.
  const std::string& value(std::string_view expected);

  std::vector<std::pair<std::string, std::string>> pairs_;
  std::size_t next_ = 0;
  bool opened_ = false;
  const std::string* value_ = nullptr;  // the value to read next
};

}  // namespace korvelin::json::detail
