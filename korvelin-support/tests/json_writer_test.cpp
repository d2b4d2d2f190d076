#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "korvelin-support/json/value.hpp"
#include "korvelin-support/json/writer.hpp"

namespace json = korvelin::json;
using json::Style;
using json::Value;

namespace {

std::string string_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::string double_text(double d) {
  std::string out;
  json::write_double(out, d);
  return out;
}

Value parsed(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error().text());
  return value ? *value : Value();
}

}  // namespace

// ---------------------------------------------------------------- primitives

TEST(JsonWriterStrings, EscapesExactlyTheDefinedCharacters) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"a\tb\nc\"d\\e\x1f", R"("a\tb\nc\"d\\e\u001f")"},
      {"\b\f\r", R"("\b\f\r")"},
      {std::string_view("\0\x01\x0b\x1b", 4), R"("\u0000\u0001\u000b\u001b")"},
      {"/\x7f中文 😀", "\"/\x7f中文 😀\""},  // solidus, DEL and non-ASCII unchanged
      {"", R"("")"},
      {"plain", R"("plain")"},
  };
  for (const Case& c : cases) EXPECT_EQ(string_text(c.text), c.written);
}

TEST(JsonWriterStrings, EscapesAreFoundWhereverTheyFallInALongString) {
  // Plain bytes are scanned eight at a time; each byte that needs an escape
  // must be found wherever it falls against those blocks.
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"\"", R"(\")"}, {"\\", R"(\\)"}, {"\n", R"(\n)"}, {std::string_view("\0", 1), R"(\u0000)"},
      {"\x1f", R"(\u001f)"}, {" ", " "}, {"\x7f", "\x7f"}, {"中", "中"},
  };
  const std::string tail = "-tail-of-the-text";
  for (std::size_t pad = 0; pad < 18; ++pad) {
    const std::string before(pad, 'p');
    for (const Case& c : cases) {
      const std::string text = before + std::string(c.text) + tail + std::string(c.text);
      const std::string written = before + std::string(c.written) + tail + std::string(c.written);
      EXPECT_EQ(string_text(text), "\"" + written + "\"") << pad << ": " << c.written;
      std::string checked;
      EXPECT_TRUE(json::write_checked_string(checked, text));
      EXPECT_EQ(checked, "\"" + written + "\"");
      // Two in a row at the very end, where the scan's last word overlaps
      // bytes it has passed already.
      const std::string doubled = before + std::string(c.text) + std::string(c.text);
      EXPECT_EQ(string_text(doubled), "\"" + before + std::string(c.written) + std::string(c.written) + "\"");
    }
  }
}

TEST(JsonWriterStrings, CheckedWritingTellsTextThatIsNotUtf8) {
  const std::string_view bad[] = {"\xC3\x28", "\xED\xA0\x80", "\x80", "\xFF", "\xE4\xB8"};
  for (std::size_t pad = 0; pad < 18; ++pad) {
    const std::string before(pad, 'p');
    for (std::string_view b : bad) {
      const std::string text = before + std::string(b) + "-tail";
      std::string out;
      EXPECT_FALSE(json::write_checked_string(out, text)) << pad;
      EXPECT_EQ(out, string_text(text));  // the bytes are written all the same

      json::TextWriter as_value;
      as_value.begin_array();
      as_value.string("fine");
      as_value.string(text);
      as_value.end_array();
      EXPECT_FALSE(as_value.all_utf8());
      json::TextWriter as_key;
      as_key.begin_object();
      as_key.key(text);
      as_key.null();
      as_key.end_object();
      EXPECT_FALSE(as_key.all_utf8());
    }
  }
  json::TextWriter good;
  good.value(parsed(R"({"中":["😀","é"]})"));
  EXPECT_TRUE(good.all_utf8());
  json::TextWriter in_value;
  in_value.value(Value{{"k", std::string("\xFF")}});
  EXPECT_FALSE(in_value.all_utf8());
}

TEST(JsonWriterNumbers, IntegersInPlainDecimal) {
  std::string out;
  json::write_u64(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  json::write_u64(out, 0);
  out += ' ';
  json::write_i64(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  json::write_i64(out, -7);
  EXPECT_EQ(out, "18446744073709551615 0 -9223372036854775808 -7");
}

TEST(JsonWriterNumbers, DoublesInTheShortestFormThatReadsBack) {
  struct Case {
    double value;
    std::string_view written;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e-7, "1e-7"},
      {1.5e20, "1.5e20"},
      {1e100, "1e100"},
      {-1.25e-10, "-1.25e-10"},
      // The switch to the exponent form: 16 integer digits stay plain, a 17th
      // does not; up to four zeros after the point stay plain, a fifth does not.
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {12345678901234568.0, "1.2345678901234568e16"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {0.000001, "1e-6"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(double_text(c.value), c.written) << c.written;
}

TEST(JsonWriterNumbers, EveryFiniteDoubleReadsBackExactly) {
  const double samples[] = {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e-300, 6.02214076e23, 9007199254740993.0,
                            4.9406564584124654e-324, 2.2250738585072014e-308, 123456.789e-12};
  for (double d : samples) {
    for (double v : {d, -d}) {
      const Value back = parsed(double_text(v));
      ASSERT_TRUE(back.is_number_float()) << double_text(v);
      EXPECT_EQ(back.get<double>(), v) << double_text(v);
    }
  }
}

// ---------------------------------------------------------------- TextWriter

TEST(JsonTextWriter, CompactAndPrettyLayouts) {
  auto build = [](Style style) {
    json::TextWriter w(style);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.u64(1);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.begin_object();
    w.key("x");
    w.null();
    w.end_object();
    w.end_array();
    w.key("b\n");
    w.string("中");
    w.key("c");
    w.boolean(false);
    w.key("d");
    w.raw(R"([1,2])");
    w.key("e");
    w.f64(-0.5);
    w.key("f");
    w.i64(-3);
    w.end_object();
    return w.take();
  };
  EXPECT_EQ(build(Style::Compact), R"({"a":[1,{},[],{"x":null}],"b\n":"中","c":false,"d":[1,2],"e":-0.5,"f":-3})");
  EXPECT_EQ(build(Style::Pretty),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {},\n"
            "    [],\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"b\\n\": \"中\",\n"
            "  \"c\": false,\n"
            "  \"d\": [1,2],\n"
            "  \"e\": -0.5,\n"
            "  \"f\": -3\n"
            "}");
}

TEST(JsonTextWriter, TopLevelScalarsAndEmptyContainers) {
  for (Style style : {Style::Compact, Style::Pretty}) {
    json::TextWriter a(style);
    a.begin_array();
    a.end_array();
    EXPECT_EQ(a.text(), "[]");
    json::TextWriter o(style);
    o.begin_object();
    o.end_object();
    EXPECT_EQ(o.text(), "{}");
    json::TextWriter s(style);
    s.string("x");
    EXPECT_EQ(s.text(), R"("x")");
  }
}

TEST(JsonTextWriter, GrowsAndReservesWithoutChangingTheText) {
  // Written in one go, read half-way and written on, or into reserved room:
  // the same text.
  std::string expected = "[";
  for (int k = 0; k < 2000; ++k) expected += (k ? "," : "") + std::string(R"("item-)") + std::to_string(k) + "\"";
  expected += "]";
  for (std::size_t reserved : {std::size_t{0}, std::size_t{10}, expected.size(), 4 * expected.size()}) {
    json::TextWriter w;
    w.reserve(reserved);
    w.begin_array();
    for (int k = 0; k < 2000; ++k) {
      w.string("item-" + std::to_string(k));
      if (k == 1000) {
        EXPECT_EQ(w.text(), expected.substr(0, w.text().size()));
      }
    }
    w.end_array();
    EXPECT_EQ(w.text(), expected);
    EXPECT_EQ(w.take(), expected);
  }
}

// ---------------------------------------------------------------- values

TEST(JsonValueDump, CanonicalTextsRoundTrip) {
  const std::string_view texts[] = {
      "null",
      "true",
      R"("a\"b\\c\u0001/é")",
      "[]",
      "{}",
      R"([0,-1,18446744073709551615,-9223372036854775808,1.0,0.1,1e-7,1.5e20,-0.0])",
      R"({"":[{}],"A":1,"a":{"b":[true,false,null]},"é":"中"})",
      R"([[[[]]],{"x":{"y":{"z":[1,2.5,"3"]}}}])",
  };
  for (std::string_view text : texts) EXPECT_EQ(json::dump(parsed(text)), text);
}

TEST(JsonValueDump, KeysComeOutInByteOrderAndRepeatsKeepTheLaterValue) {
  EXPECT_EQ(json::dump(parsed(R"({"b":1,"a":2,"é":3,"Z":4,"b":5})")), R"({"Z":4,"a":2,"b":5,"é":3})");
  EXPECT_EQ(json::dump(parsed(R"({"k":{"x":1},"k":[2]})")), R"({"k":[2]})");
  EXPECT_EQ(json::dump(parsed(R"({"k":null,"k":null})")), R"({"k":null})");
}

TEST(JsonValueDump, PrettyAndSpecialValues) {
  EXPECT_EQ(json::dump(parsed(R"({"b":[1,{}],"a":[]})"), Style::Pretty),
            "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {}\n  ]\n}");
  Value v = Value::array();
  v.push_back(std::numeric_limits<double>::quiet_NaN());
  v.push_back(1e-7);
  v.push_back(100.0);
  v.push_back(Value::binary({1, 255}));
  EXPECT_EQ(json::dump(v), "[null,1e-7,100.0,[1,255]]");
}

TEST(JsonValueEquality, NumberKindsMatterContainersCompareDeeply) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"1", "1.0", false},
      {"1", "1", true},
      {"-0", "0", true},  // a signed zero and an unsigned zero are one integer
      {"0.0", "-0.0", true},
      {"2.5", "2.5", true},
      {"2.5", "2.50", true},
      {"-1", "18446744073709551615", false},
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {"[1,2]", "[2,1]", false},
      {"[1,[1]]", "[1,[1.0]]", false},
      {"null", "false", false},
      {R"("1")", "1", false},
      {"true", "true", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::strict_equal(parsed(c.a), parsed(c.b)), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json::strict_equal(parsed(c.b), parsed(c.a)), c.equal) << c.b << " vs " << c.a;
  }
  // Built in code: a signed and an unsigned integer of one value are equal.
  EXPECT_TRUE(json::strict_equal(Value(std::int64_t{5}), Value(std::uint64_t{5})));
  EXPECT_FALSE(json::strict_equal(Value(std::int64_t{5}), Value(5.0)));
}
