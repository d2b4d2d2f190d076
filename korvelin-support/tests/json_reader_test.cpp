#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "korvelin-support/json/reader.hpp"
#include "korvelin-support/json/value.hpp"

namespace json = korvelin::json;
using json::Fault;
using json::Position;
using json::detail::Number;
using json::detail::Peek;
using json::detail::ReadFault;
using json::detail::TextReader;

namespace {

// The failure of reading `text` as one whole JSON value.
json::DecodeError failure_of(std::string_view text, json::ReadLimits limits = {}) {
  auto value = json::parse_value(text, limits);
  EXPECT_FALSE(value) << "read: " << text;
  return value ? json::DecodeError{} : value.error();
}

// Runs `step` on a reader over `text` and returns what it threw.
template <class Step>
json::DecodeError reader_failure(std::string_view text, Step step) {
  try {
    TextReader reader(text);
    step(reader);
  } catch (const ReadFault& fault) {
    return fault.error;
  }
  ADD_FAILURE() << "no failure for: " << text;
  return {};
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

// ---------------------------------------------------------------- syntax messages

TEST(JsonReaderSyntax, EachMessageWithItsPosition) {
  struct Case {
    std::string_view text;
    std::string_view message;
    Position at;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value", {1, 0}},
      {"  \n ", "EOF while parsing a value", {2, 1}},
      {"[1", "EOF while parsing a list", {1, 2}},
      {"[1,", "EOF while parsing a value", {1, 3}},
      {R"({"a":1)", "EOF while parsing an object", {1, 6}},
      {R"({"a")", "EOF while parsing an object", {1, 4}},
      {R"({"a":1,)", "EOF while parsing an object", {1, 7}},
      {R"({"a":)", "EOF while parsing a value", {1, 5}},
      {R"({"command_id":"abc)", "EOF while parsing a string", {1, 18}},
      {R"("ab\)", "EOF while parsing a string", {1, 4}},
      {R"("\u12)", "EOF while parsing a string", {1, 5}},
      {"tru", "EOF while parsing a value", {1, 3}},
      {R"({"a" 1})", "expected `:`", {1, 6}},
      {"[1 2]", "expected `,` or `]`", {1, 4}},
      {R"({"a":1 "b":2})", "expected `,` or `}`", {1, 8}},
      {"nulx", "expected ident", {1, 4}},
      {"[tRue]", "expected ident", {1, 3}},
      {"]", "expected value", {1, 1}},
      {"[,1]", "expected value", {1, 2}},
      {"+1", "expected value", {1, 1}},
      {".5", "expected value", {1, 1}},
      {"'a'", "expected value", {1, 1}},
      {R"("\x")", "invalid escape", {1, 3}},
      {R"("\u12G4")", "invalid escape", {1, 6}},
      {"01", "invalid number", {1, 2}},
      {"-", "invalid number", {1, 1}},
      {"-a", "invalid number", {1, 2}},
      {"1.", "invalid number", {1, 2}},
      {"1.e5", "invalid number", {1, 3}},
      {"1e", "invalid number", {1, 2}},
      {"1e+", "invalid number", {1, 3}},
      {"-01", "invalid number", {1, 3}},
      {"1e400", "number out of range", {1, 5}},
      {"[-1.5e999]", "number out of range", {1, 9}},
      {R"("\uDE00")", "invalid unicode code point", {1, 7}},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", {1, 3}},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", {1, 3}},
      {"{1:2}", "key must be a string", {1, 2}},
      {R"({"a":1,2:3})", "key must be a string", {1, 8}},
      {R"("\uD83Dx")", "lone leading surrogate in hex escape", {1, 8}},
      {R"("\uD83D\u0041")", "lone leading surrogate in hex escape", {1, 13}},
      {R"("\uD83D\uD83D")", "lone leading surrogate in hex escape", {1, 13}},
      {R"("\uD83D\n")", "unexpected end of hex escape", {1, 9}},
      {"[1,]", "trailing comma", {1, 4}},
      {"[1, \n ]", "trailing comma", {2, 2}},
      {R"({"a":1,})", "trailing comma", {1, 8}},
      {"1 x", "trailing characters", {1, 3}},
      {"{}{}", "trailing characters", {1, 3}},
      {"\"a\"\"b\"", "trailing characters", {1, 4}},
      {"1x", "trailing characters", {1, 2}},
  };
  for (const Case& c : cases) {
    const json::DecodeError error = failure_of(c.text);
    EXPECT_EQ(error.fault, Fault::Syntax) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.at, std::optional<Position>(c.at))
        << c.text << " at " << (error.at ? error.at->line : 0) << ":" << (error.at ? error.at->column : 0);
    EXPECT_TRUE(error.path.empty());
  }
}

TEST(JsonReaderSyntax, FailureTextCarriesThePosition) {
  EXPECT_EQ(failure_of("").text(), "EOF while parsing a value at line 1 column 0");
}

TEST(JsonReaderPositions, ColumnsCountCharactersAndLinesCountLineFeeds) {
  // Two spaces, "名字" in quotes (4 characters), ':', ' ', "tru", then the
  // space that breaks the literal: column 12, not its byte count.
  EXPECT_EQ(failure_of("{\n  \"名字\": tru }").at, (Position{2, 12}));
  // A carriage return is a character of its line; only line feeds start lines.
  EXPECT_EQ(failure_of("[\r\n\r\n  1 2]").at, (Position{3, 5}));
  // A fault on a multi-byte character is reported just after the whole character.
  EXPECT_EQ(failure_of("[1 é]").at, (Position{1, 4}));
  EXPECT_EQ(failure_of("[\"😀\" 中]").at, (Position{1, 6}));
}

TEST(JsonReaderPositions, PositionAndPeekPositionAroundAValue) {
  TextReader reader("  [\"é\", 1]");
  EXPECT_EQ(reader.position(), (Position{1, 0}));
  EXPECT_EQ(reader.peek(), Peek::Array);
  EXPECT_EQ(reader.position(), (Position{1, 2}));  // white space is consumed by peek
  EXPECT_EQ(reader.peek_position(), (Position{1, 3}));
  reader.begin_array();
  ASSERT_TRUE(reader.next_element(true));
  EXPECT_EQ(reader.parse_string(), "é");
  EXPECT_EQ(reader.position(), (Position{1, 6}));
  ASSERT_TRUE(reader.next_element(false));
  EXPECT_EQ(reader.parse_number().u, 1u);
  EXPECT_FALSE(reader.next_element(false));
  reader.end_array();
  reader.finish();
  EXPECT_EQ(reader.peek(), Peek::Eof);
  EXPECT_EQ(reader.peek_position(), reader.position());
}

// ---------------------------------------------------------------- strings

TEST(JsonReaderStrings, EscapesAndCharactersDecode) {
  struct Case {
    std::string_view text;
    std::string_view value;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("caf\u00e9 \u00E9")", "café é"},
      {R"("\u4e2d文")", "中文"},
      {R"("\uD83D\uDE00!")", "😀!"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"\"\x7f/\"", "\x7f/"},  // DEL and solidus may stand unescaped
      {"\"😀 中\"", "😀 中"},
      {R"("")", ""},
  };
  for (const Case& c : cases) {
    auto value = json::parse_value(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().text();
    EXPECT_EQ(value->get<std::string>(), c.value) << c.text;
  }
}

TEST(JsonReaderStrings, InvalidUtf8IsRefused) {
  struct Case {
    std::string_view text;
    std::string_view message;
    Position at;
  };
  const Case cases[] = {
      {"\"\xC3\x28\"", "invalid unicode code point", {1, 2}},          // lead byte without continuation
      {"\"\xC0\xAF\"", "invalid unicode code point", {1, 2}},          // overlong '/'
      {"\"\xED\xA0\x80\"", "invalid unicode code point", {1, 2}},      // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point", {1, 2}},  // above U+10FFFF
      {"\"a\x80\"", "invalid unicode code point", {1, 3}},             // stray continuation byte
      {"\"\xFF\"", "invalid unicode code point", {1, 2}},
      // Cut inside a character: the end of the text, where the two bytes
      // of the unfinished character count one column each.
      {"\"\xE4\xB8", "EOF while parsing a string", {1, 3}},
      {"\xFF", "expected value", {1, 1}},                     // outside a string
  };
  for (const Case& c : cases) {
    const json::DecodeError error = failure_of(c.text);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.at, std::optional<Position>(c.at)) << error.text();
  }
}

TEST(JsonReaderStrings, LongStringsReadTheSameWhereverACharacterFalls) {
  // Plain bytes are scanned eight at a time: an escape, a character beyond
  // ASCII or a fault must be found, and reported at the same place, wherever
  // it falls against those blocks. Columns count from the opening quote.
  struct Good {
    std::string_view inner;
    std::string_view value;
  };
  const Good good[] = {
      {R"(a\"b\\c\n)", "a\"b\\c\n"}, {"中文😀é", "中文😀é"}, {R"(\u4e2d\uD83D\uDE00)", "中😀"}, {"\x7f/~ ", "\x7f/~ "},
  };
  struct Bad {
    std::string_view inner;
    std::string_view message;
    std::uint32_t column;  // with nothing before the inner text
  };
  constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";
  const Bad bad[] = {
      {"\x01", kControl, 2},          {"\x1f", kControl, 2},
      {"\xC3\x28", "invalid unicode code point", 2}, {"\xED\xA0\x80", "invalid unicode code point", 2},
      {"\x80", "invalid unicode code point", 2},     {"\xFF", "invalid unicode code point", 2},
      {"中\xFF", "invalid unicode code point", 3},   {R"(\x)", "invalid escape", 3},
  };
  const std::string tail = "-and-then-some";
  for (std::uint32_t pad = 0; pad < 18; ++pad) {
    const std::string before(pad, 'p');
    for (const Good& c : good) {
      const std::string text = "\"" + before + std::string(c.inner) + tail + "\"";
      auto value = json::parse_value(text);
      ASSERT_TRUE(value) << text << ": " << value.error().text();
      EXPECT_EQ(value->get<std::string>(), before + std::string(c.value) + tail) << text;
      // At the very end, where the scan's last word overlaps bytes it has
      // passed already.
      auto at_end = json::parse_value("\"" + before + std::string(c.inner) + "\"");
      ASSERT_TRUE(at_end) << text;
      EXPECT_EQ(at_end->get<std::string>(), before + std::string(c.value)) << text;
      // The same text as an object key.
      auto object = json::parse_value("{" + text + ":1}");
      ASSERT_TRUE(object) << text;
      EXPECT_TRUE(object->contains(before + std::string(c.value) + tail)) << text;
    }
    for (const Bad& c : bad) {
      const std::string text = "\"" + before + std::string(c.inner) + tail + "\"";
      const json::DecodeError error = failure_of(text);
      EXPECT_EQ(error.message, c.message) << pad << ": " << c.inner;
      EXPECT_EQ(error.at, (Position{1, c.column + pad})) << pad << ": " << c.inner;
    }
    // A character cut off by the end is an unfinished string.
    const json::DecodeError cut = failure_of("\"" + before + "\xE4\xB8");
    EXPECT_EQ(cut.message, "EOF while parsing a string");
    EXPECT_EQ(cut.at, (Position{1, 3 + pad}));
  }
}

// ---------------------------------------------------------------- numbers

TEST(JsonReaderNumbers, ClassifiedByForm) {
  using K = Number::Kind;
  struct Case {
    std::string_view text;
    K kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  const Case cases[] = {
      {"0", K::Unsigned, 0},
      {"7", K::Unsigned, 7},
      {"18446744073709551615", K::Unsigned, std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", K::Float, 0, 0, 18446744073709551616.0},
      {"-1", K::Signed, 0, -1},
      {"-0", K::Signed, 0, 0},
      {"-9223372036854775808", K::Signed, 0, std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", K::Float, 0, 0, -9223372036854775809.0},
      {"1.0", K::Float, 0, 0, 1.0},
      {"1e2", K::Float, 0, 0, 100.0},
      {"1E+2", K::Float, 0, 0, 100.0},
      {"-2.5e-3", K::Float, 0, 0, -0.0025},
      {"0.1", K::Float, 0, 0, 0.1},
      {"1e-400", K::Float, 0, 0, 0.0},  // underflow reads as zero, it is no error
      {"5e-324", K::Float, 0, 0, 5e-324},
      {"1.7976931348623157e308", K::Float, 0, 0, 1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    TextReader reader(c.text);
    const Number n = reader.parse_number();
    reader.finish();
    EXPECT_EQ(n.kind, c.kind) << c.text;
    switch (c.kind) {
      case K::Unsigned: EXPECT_EQ(n.u, c.u) << c.text; break;
      case K::Signed: EXPECT_EQ(n.i, c.i) << c.text; break;
      case K::Float: EXPECT_EQ(n.f, c.f) << c.text; break;
    }
  }
  // "-0.0" keeps its sign; "-1e-400" underflows to negative zero.
  EXPECT_TRUE(std::signbit(TextReader("-0.0").parse_number().f));
  EXPECT_TRUE(std::signbit(TextReader("-1e-400").parse_number().f));
}

TEST(JsonReaderNumbers, KindsReachTheValue) {
  auto value = json::parse_value(R"([1,-1,1.0,-0,18446744073709551616])");
  ASSERT_TRUE(value);
  EXPECT_TRUE((*value)[0].is_number_unsigned());
  EXPECT_TRUE((*value)[1].is_number_integer() && !(*value)[1].is_number_unsigned());
  EXPECT_TRUE((*value)[2].is_number_float());
  EXPECT_TRUE((*value)[3].is_number_integer() && !(*value)[3].is_number_unsigned());
  EXPECT_TRUE((*value)[4].is_number_float());
}

// ---------------------------------------------------------------- nesting and the end

TEST(JsonReaderNesting, HundredTwentySevenLevelsReadTheNextIsRefused) {
  EXPECT_TRUE(json::parse_value(nested_arrays(127)));
  const json::DecodeError error = failure_of(nested_arrays(128));
  EXPECT_EQ(error.message, "recursion limit exceeded");
  EXPECT_EQ(error.at, (Position{1, 128}));

  // Objects and arrays share the budget.
  std::string mixed;
  for (int k = 0; k < 64; ++k) mixed += R"({"a":[)";
  mixed += std::string(64, ']');
  EXPECT_EQ(failure_of(mixed).message, "recursion limit exceeded");
}

TEST(JsonReaderNesting, ClosingGivesTheLevelBack) {
  const json::ReadLimits two{.max_depth = 2};
  EXPECT_TRUE(json::parse_value(R"([[1],{"a":[]},[[]]])", json::ReadLimits{.max_depth = 3}));
  EXPECT_TRUE(json::parse_value("[[1],[2],[3]]", two));
  EXPECT_EQ(failure_of("[[1],[[2]]]", two).message, "recursion limit exceeded");

  TextReader reader("[[]]", two);
  reader.begin_array();
  EXPECT_EQ(reader.depth(), 1u);
  ASSERT_TRUE(reader.next_element(true));
  reader.begin_array();
  EXPECT_EQ(reader.depth(), 2u);
  reader.end_array();
  reader.end_array();
  EXPECT_EQ(reader.depth(), 0u);
}

TEST(JsonReaderEnd, TrailingWhiteSpaceIsAcceptedATrailingLetterIsNot) {
  EXPECT_TRUE(json::parse_value("{\"a\":1} \n\t\r\n "));
  EXPECT_TRUE(json::parse_value(" \n[]"));
  EXPECT_EQ(failure_of("{\"a\":1} x").message, "trailing characters");
  // Only the four JSON white space characters count: a form feed or a
  // no-break space does not.
  EXPECT_EQ(failure_of("1\f").message, "trailing characters");
  EXPECT_EQ(failure_of("1\xC2\xA0").message, "trailing characters");
}

TEST(JsonReaderLimits, TextOverTheByteLimitIsTooLarge) {
  const json::DecodeError error = failure_of("[1, 2]", json::ReadLimits{.max_bytes = 5});
  EXPECT_EQ(error.fault, Fault::TooLarge);
  EXPECT_EQ(error.message, "input too large");
  EXPECT_EQ(error.at, std::nullopt);
  EXPECT_TRUE(json::parse_value("[1,2]", json::ReadLimits{.max_bytes = 5}));
}

// ---------------------------------------------------------------- the pull interface

TEST(JsonReaderPull, PeekNamesTheNextValue) {
  struct Case {
    std::string_view text;
    Peek peek;
  };
  const Case cases[] = {{"null", Peek::Null}, {" true", Peek::True}, {"false", Peek::False}, {"-1", Peek::Number},
                        {"0", Peek::Number},  {"\"s\"", Peek::String}, {"[", Peek::Array}, {"{", Peek::Object},
                        {" \n", Peek::Eof},   {"}", Peek::Other},      {"x", Peek::Other}};
  for (const Case& c : cases) EXPECT_EQ(TextReader(c.text).peek(), c.peek) << c.text;
}

TEST(JsonReaderPull, ReadsARecordMemberByMember) {
  TextReader reader(R"( { "id" : "r1" , "n":[true,null], "skip": {"x":[1,{"y":"z"}]}, "f":2.5 } )");
  reader.begin_object();
  ASSERT_TRUE(reader.next_key(true));
  EXPECT_EQ(reader.parse_key(), "id");
  EXPECT_EQ(reader.parse_string(), "r1");
  ASSERT_TRUE(reader.next_key(false));
  EXPECT_EQ(reader.parse_key(), "n");
  reader.begin_array();
  ASSERT_TRUE(reader.next_element(true));
  EXPECT_TRUE(reader.parse_bool());
  ASSERT_TRUE(reader.next_element(false));
  reader.parse_null();
  EXPECT_FALSE(reader.next_element(false));
  reader.end_array();
  ASSERT_TRUE(reader.next_key(false));
  EXPECT_EQ(reader.parse_key_name(), "skip");
  reader.parse_colon();
  EXPECT_EQ(reader.raw_value(), R"({"x":[1,{"y":"z"}]})");
  ASSERT_TRUE(reader.next_key(false));
  EXPECT_EQ(reader.parse_key(), "f");
  const Number f = reader.parse_number();
  EXPECT_EQ(f.kind, Number::Kind::Float);
  EXPECT_EQ(f.f, 2.5);
  EXPECT_FALSE(reader.next_key(false));
  reader.end_object();
  reader.finish();
}

TEST(JsonReaderPull, KeyEndPositionIsJustAfterTheKey) {
  TextReader reader(R"({"a":1,  "bad" : 2})");
  reader.begin_object();
  ASSERT_TRUE(reader.next_key(true));
  reader.parse_key();
  reader.skip_value();
  ASSERT_TRUE(reader.next_key(false));
  EXPECT_EQ(reader.parse_key(), "bad");
  EXPECT_EQ(reader.key_end_position(), (Position{1, 14}));
}

TEST(JsonReaderPull, ClosingEarlyTellsSurplusElementsFromATrailingComma) {
  // A caller that has read all the elements it wants closes the array; what
  // stands there instead decides the message.
  struct Case {
    std::string_view text;
    std::string_view message;
    Position at;
  };
  const Case cases[] = {
      {R"(["a","b"])", "trailing characters", {1, 5}},
      {R"(["a",])", "trailing comma", {1, 6}},
      {R"(["a" , ])", "trailing comma", {1, 8}},
      {R"(["a" "b"])", "trailing characters", {1, 6}},
      {R"(["a")", "EOF while parsing a list", {1, 4}},
      {R"(["a"})", "trailing characters", {1, 5}},
  };
  for (const Case& c : cases) {
    const json::DecodeError error = reader_failure(c.text, [](TextReader& r) {
      r.begin_array();
      r.next_element(true);
      r.parse_string();
      r.end_array();
    });
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.at, std::optional<Position>(c.at)) << c.text;
  }
  const json::DecodeError object_error = reader_failure(R"({"a":1,})", [](TextReader& r) {
    r.begin_object();
    r.next_key(true);
    r.parse_key();
    r.skip_value();
    r.end_object();
  });
  EXPECT_EQ(object_error.message, "trailing comma");
}

TEST(JsonReaderPull, WrongCallsGiveSyntaxFailures) {
  struct Case {
    std::string_view text;
    void (*step)(TextReader&);
    std::string_view message;
  };
  const Case cases[] = {
      {"5", [](TextReader& r) { r.parse_string(); }, "expected `\"`"},
      {"", [](TextReader& r) { r.parse_string(); }, "EOF while parsing a value"},
      {"\"5\"", [](TextReader& r) { r.parse_number(); }, "expected value"},
      {"nul", [](TextReader& r) { r.parse_bool(); }, "EOF while parsing a value"},
      {"trux", [](TextReader& r) { r.fail_expected_value(); }, "expected ident"},
      {"}", [](TextReader& r) { r.fail_expected_value(); }, "expected value"},
      {"  ", [](TextReader& r) { r.fail_expected_value(); }, "EOF while parsing a value"},
      {"{", [](TextReader& r) { r.begin_array(); }, "expected value"},
      {"{\"a\":1", [](TextReader& r) { r.begin_object(), r.next_key(true), r.parse_key(), r.skip_value(), r.end_object(); },
       "EOF while parsing an object"},
      {"[1", [](TextReader& r) { r.skip_value(); }, "EOF while parsing a list"},
      // An unknown member's value is still checked in full.
      {R"({"x":[1,{"y":tru}]})", [](TextReader& r) { r.skip_value(); }, "expected ident"},
      {R"([1e999])", [](TextReader& r) { r.raw_value(); }, "number out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(reader_failure(c.text, c.step).message, c.message) << c.text;
}

TEST(JsonReaderPull, ExplicitFailuresUseTheReadersPositions) {
  TextReader reader("[\"é\",7]");
  reader.begin_array();
  reader.next_element(true);
  reader.parse_string();
  reader.next_element(false);
  try {
    reader.fail_at_peek(Fault::Data, "invalid type");
  } catch (const ReadFault& fault) {
    EXPECT_EQ(fault.error.fault, Fault::Data);
    EXPECT_EQ(fault.error.at, (Position{1, 6}));
  }
  try {
    reader.fail(Fault::Data, "x");
  } catch (const ReadFault& fault) {
    EXPECT_EQ(fault.error.at, (Position{1, 5}));
  }
}
