#pragma once
// Test-only checks for record tables (include from tests only: it pulls in
// GoogleTest). A record's test is three tables: values with their compact
// text, lenient inputs with the value they read as, and refused inputs with
// their exact message. Positions and paths belong to the engine's own tests.
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/value.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

namespace korvelin::json::testing {

// Rows that only JSON text can carry: repeated keys, syntax, index tags,
// surplus array elements.
struct TextOnly {};
inline constexpr TextOnly text_only{};

template <class T>
struct Reads {
  std::string_view input;
  T value;
};

struct Refusal {
  std::string_view input;
  std::string_view message;
};

// Checks that `value` is written as `compact`, reads back from that text,
// from its JSON value and from its positional array form, and that its
// JSON value holds the same members as the text.
template <class T>
void expect_round_trip(const T& value, std::string_view compact) {
  SCOPED_TRACE(std::string("round trip of ") + std::string(compact));
  EXPECT_EQ(to_text(value), compact);

  const Decoded<T> back = from_text<T>(compact);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_TRUE(*back == value) << "read back as " << to_text(*back);

  const Decoded<Value> parsed = parse_value(compact);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(dump(to_value(value)), dump(*parsed));

  const Decoded<T> from_tree = from_value<T>(to_value(value));
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().text();
  EXPECT_TRUE(*from_tree == value) << "read back from its value as " << to_text(*from_tree);

  if (const auto array = detail::write_array_form(detail::codec_of<T>(), &value)) {
    const Decoded<T> positional = from_text<T>(*array);
    ASSERT_TRUE(positional.has_value()) << *array << ": " << positional.error().text();
    EXPECT_TRUE(*positional == value) << *array << " read as " << to_text(*positional);
  }
}

namespace detail_testing {

template <class T>
void check_reads(std::initializer_list<Reads<T>> rows, bool through_value) {
  for (const Reads<T>& row : rows) {
    SCOPED_TRACE(std::string("reading ") + std::string(row.input));
    const Decoded<T> got = from_text<T>(row.input);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_TRUE(*got == row.value) << "read as " << to_text(*got) << ", expected " << to_text(row.value);
    if (!through_value) continue;
    const Decoded<Value> parsed = parse_value(row.input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    const Decoded<T> from_tree = from_value<T>(*parsed);
    ASSERT_TRUE(from_tree.has_value()) << "from its value: " << from_tree.error().text();
    EXPECT_TRUE(*from_tree == row.value) << "from its value read as " << to_text(*from_tree);
  }
}

template <class T>
void check_refusals(std::initializer_list<Refusal> rows, bool through_value) {
  for (const Refusal& row : rows) {
    SCOPED_TRACE(std::string("refusing ") + std::string(row.input));
    const Decoded<T> got = from_text<T>(row.input);
    ASSERT_FALSE(got.has_value()) << "read as " << to_text(*got);
    EXPECT_EQ(got.error().message, row.message);
    if (!through_value) continue;
    const Decoded<Value> parsed = parse_value(row.input);
    ASSERT_TRUE(parsed.has_value()) << "not JSON (mark the rows text_only): " << parsed.error().text();
    const Decoded<T> from_tree = from_value<T>(*parsed);
    ASSERT_FALSE(from_tree.has_value()) << "from its value read as " << to_text(*from_tree);
    EXPECT_EQ(from_tree.error().message, row.message) << "from its value";
  }
}

}  // namespace detail_testing

// Each input reads as its value from text and from its parsed value.
template <class T>
void expect_reads(std::initializer_list<Reads<T>> rows) {
  detail_testing::check_reads<T>(rows, true);
}
template <class T>
void expect_reads(std::initializer_list<Reads<T>> rows, TextOnly) {
  detail_testing::check_reads<T>(rows, false);
}

// Each input is refused with exactly its message (no position, no path)
// from text and from its parsed value.
template <class T>
void expect_refusals(std::initializer_list<Refusal> rows) {
  detail_testing::check_refusals<T>(rows, true);
}
template <class T>
void expect_refusals(std::initializer_list<Refusal> rows, TextOnly) {
  detail_testing::check_refusals<T>(rows, false);
}

}  // namespace korvelin::json::testing
