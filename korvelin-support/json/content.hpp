#pragma once
// Buffered content: a value read whole before its form is known (tagged,
// untagged and flattened records). Unlike json::Value it keeps the members
// of an object in their order, repeated keys included, and the kind of
// every number, so the record read from it can still refuse a repeated
// member and tell 1 from 1.0.
#include "korvelin-support/json/codec.hpp"
#include "korvelin-support/json/messages.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::json::detail {

struct Content {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string text;                // String
  std::vector<Content> items;      // Array elements; Object member values
  std::vector<std::string> keys;   // Object member keys, beside `items`
};

// Content of a parsed value (object members in key order). Deeper than
// `max_depth` is "recursion limit exceeded".
void content_of_value(const Value& value, Content& out, std::uint32_t max_depth);
// The parsed value of content; a repeated key keeps its later value.
Value value_of_content(const Content& content);

// Reads records from buffered content. The top value may be viewed without
// one object member (the tag of an internally tagged variant) or without
// its first elements (the tag of its array form).
class ContentSource final : public Source {
 public:
  struct View {
    std::size_t skip_member = SIZE_MAX;
    std::size_t first_element = 0;
  };

  // `at`: where every failure is reported (the end of the buffered text),
  // none for content of a parsed value. `index_tags`: a variant may be
  // named by its index.
  ContentSource(const Content& root, Spot at, bool index_tags, View view);
  ContentSource(const Content& root, Spot at, bool index_tags)
      : ContentSource(root, at, index_tags, View{}) {}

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
  bool buffered() const override { return true; }
  Spot here() const override { return at_; }
  bool index_tags() const override { return index_tags_; }
  std::size_t size_hint() const override { return frames_.empty() ? 0 : frames_.back().end - frames_.back().next; }

 private:
  struct Frame {
    const Content* node;
    std::size_t start;  // first element in view
    std::size_t next;   // index of the next element or member
    std::size_t end;
    std::size_t skip;  // member left out of the view
  };
  const Content& current() const;
  void open(Content::Kind kind);

  const Content* root_;
  const Content* cur_;  // the value to read next; null once taken
  Spot at_;
  bool index_tags_;
  View view_;
  std::vector<Frame> frames_;
};

// What a content value is, for invalid-type and invalid-value messages.
messages::Found found_of(const Content& content);

}  // namespace korvelin::json::detail
