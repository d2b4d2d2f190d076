#pragma once
// Reads records straight from JSON text through the pull reader: failures
// carry the line and column where the reader stood, a surplus array
// element is a syntax fault, and an enumeration given as an object must
// close right after its one member.
#include "korvelin-support/json/codec.hpp"
#include "korvelin-support/json/reader.hpp"

namespace korvelin::json::detail {

class TextSource final : public Source {
 public:
  TextSource(std::string_view text, ReadLimits limits);

  Token peek() override;
  void take_null() override { reader_.parse_null(); }
  Number take_number() override { return reader_.parse_number(); }
  bool take_bool() override { return reader_.parse_bool(); }
  std::string take_string() override { return reader_.parse_string(); }
  void begin_array() override { reader_.begin_array(); }
  bool next_element(bool first) override { return reader_.next_element(first); }
  void end_array() override { reader_.end_array(); }
  void end_fixed_array(std::size_t) override { reader_.end_array(); }
  void begin_object() override { reader_.begin_object(); }
  bool next_key(bool first) override { return reader_.next_key(first); }
  std::string_view take_key() override { return reader_.parse_key_view(key_); }
  void colon() override { reader_.parse_colon(); }
  void end_object() override { reader_.end_object(); }
  void skip_value() override { reader_.skip_value(); }
  Buffered buffer(Content& storage) override;
  Value take_any() override;
  void finish() override { reader_.finish(); }
  EnumHead begin_enum() override;
  void end_enum() override;
  void read_unit_payload() override;
  [[noreturn]] void fail(Fault fault, std::string message) override;
  [[noreturn]] void fail_after_key(std::string message) override;
  [[noreturn]] void invalid_type(std::string_view expected) override;
  Spot here() const override { return Spot(reader_, reader_.offset()); }
  bool index_tags() const override { return true; }

 private:
  void build(Content& out);

  std::string_view text_;
  TextReader reader_;
  std::string key_;
};

}  // namespace korvelin::json::detail
