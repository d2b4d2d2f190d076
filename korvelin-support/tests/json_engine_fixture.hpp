#pragma once
// Records that exercise every rule of the record engine once, and the rule
// table runner, shared by the engine's tests. The tables are in
// json_engine_fixture.cpp.
#include "korvelin-support/json/messages.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace fixture {

namespace json = korvelin::json;

// Words are arbitrary spellings, not derived from the value names.
enum class Colour : std::uint8_t { red, green, dark_blue };
inline constexpr std::string_view colour_words[] = {"Red", "green", "dark-blue"};
inline constexpr json::Words colour_table{"Colour", colour_words};
constexpr const json::Words& describe(json::of<Colour>) { return colour_table; }

enum class Only : std::uint8_t { one };
inline constexpr std::string_view only_words[] = {"one"};
inline constexpr json::Words only_table{"Only", only_words};
constexpr const json::Words& describe(json::of<Only>) { return only_table; }

// One member per presence kind and omission rule, a word, the integer
// widths and the collections. Refuses undeclared members.
struct Probe {
  std::string name;                              // required
  std::optional<std::string> note;               // optional, written as null
  std::uint8_t level = 0;                        // defaulted, left out when 0
  std::optional<std::uint32_t> limit;            // defaulted and optional, left out when none
  bool archived = false;                         // defaulted, left out when false
  bool enabled = true;                           // defaulted to true, always written
  std::vector<std::string> tags;                 // defaulted, left out when empty
  Colour colour = Colour::red;                   // required word
  std::set<std::string> labels;                  // defaulted, left out when empty
  std::map<std::string, std::uint64_t> counts;   // defaulted, left out when empty
  std::map<std::uint32_t, std::string> slots;    // defaulted, left out when empty
  std::size_t size = 0;                          // "usize", defaulted
  std::int64_t delta = 0;                        // defaulted
  bool operator==(const Probe&) const = default;
};
const json::Record& describe(json::of<Probe>);

// Skips undeclared members.
struct Loose {
  std::string id;
  std::optional<bool> flag;
  bool operator==(const Loose&) const = default;
};
const json::Record& describe(json::of<Loose>);

// A required member after a defaulted one: the array form's count is the
// required member's position.
struct Gap {
  std::string a;
  std::uint16_t b = 0;  // defaulted
  std::string c;
  bool operator==(const Gap&) const = default;
};
const json::Record& describe(json::of<Gap>);

struct Empty {
  bool operator==(const Empty&) const = default;
};
const json::Record& describe(json::of<Empty>);

// One member, as the request records of the body reader have.
struct Assemble {
  std::string command_id;
  bool operator==(const Assemble&) const = default;
};
const json::Record& describe(json::of<Assemble>);

struct Small {
  std::uint8_t value = 0;
  bool operator==(const Small&) const = default;
};
const json::Record& describe(json::of<Small>);

// Nested records and lists, for member paths.
struct Member {
  bool enabled = false;
  bool operator==(const Member&) const = default;
};
const json::Record& describe(json::of<Member>);
struct Preferences {
  std::map<std::string, Member> members;
  bool operator==(const Preferences&) const = default;
};
const json::Record& describe(json::of<Preferences>);
struct Settings {
  Preferences preferences;
  std::vector<std::string> instance_ids;
  std::optional<std::pair<std::string, std::string>> retry;
  bool operator==(const Settings&) const = default;
};
const json::Record& describe(json::of<Settings>);

// Any JSON value, for nesting depth.
struct Deep {
  json::Value data;
  bool operator==(const Deep& other) const { return data == other.data; }
};
const json::Record& describe(json::of<Deep>);

// ------------------------------------------------------------------ variants

// Externally tagged: a unit, a newtype and a struct variant.
namespace target {
struct NewRun {
  bool operator==(const NewRun&) const = default;
};
struct ExistingRun {
  std::string run;
  bool operator==(const ExistingRun&) const = default;
};
struct Move {
  std::string from;
  std::uint32_t to = 0;
  bool operator==(const Move&) const = default;
};
}  // namespace target
struct Target : std::variant<target::NewRun, target::ExistingRun, target::Move> {
  using variant::variant;
};
const json::Variant& describe(json::of<Target>);

// Internally tagged by "kind": a unit, a struct and a newtype variant.
namespace shape {
struct Dot {
  bool operator==(const Dot&) const = default;
};
struct Circle {
  std::uint32_t radius = 0;
  std::optional<Colour> colour;
  bool operator==(const Circle&) const = default;
};
struct Label {
  std::string text;
  bool operator==(const Label&) const = default;
};
const json::Record& describe(json::of<Label>);  // beside the type, where lookup finds it
}  // namespace shape
struct Shape : std::variant<shape::Dot, shape::Circle, shape::Label> {
  using variant::variant;
};
const json::Variant& describe(json::of<Shape>);

// Adjacently tagged by "op" and "arg".
namespace action {
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct Go {
  std::uint32_t speed = 0;
  bool operator==(const Go&) const = default;
};
}  // namespace action
struct Action : std::variant<action::Stop, action::Go> {
  using variant::variant;
};
const json::Variant& describe(json::of<Action>);

// Untagged: a list of texts, or an object holding one.
namespace payload {
struct Wrapped {
  std::vector<std::string> entries;
  bool operator==(const Wrapped&) const = default;
};
}  // namespace payload
struct Payload : std::variant<std::vector<std::string>, payload::Wrapped> {
  using variant::variant;
};
const json::Variant& describe(json::of<Payload>);

struct Shapes {
  Target target;
  Shape shape;
  std::optional<Action> action;
  std::optional<Payload> payload;
  bool operator==(const Shapes&) const = default;
};
const json::Record& describe(json::of<Shapes>);

// Flattened members: the report takes every member the record does not
// declare; a flattened map keeps them all.
struct Extra {
  std::optional<std::string> colour;
  std::uint32_t size = 0;
  bool operator==(const Extra&) const = default;
};
const json::Record& describe(json::of<Extra>);
struct Report {
  std::string id;
  Extra extra;
  bool operator==(const Report&) const = default;
};
const json::Record& describe(json::of<Report>);
struct Bag {
  std::string id;
  std::map<std::string, std::uint32_t> rest;
  bool operator==(const Bag&) const = default;
};
const json::Record& describe(json::of<Bag>);

// A float and a text, for the writer's number and escape forms.
struct Measure {
  double ratio = 0;
  std::string text;
  bool operator==(const Measure&) const = default;
};
const json::Record& describe(json::of<Measure>);

// Table options beyond presence: custom value codecs (lower-case hex, and a
// path whose writer refuses text that is not UTF-8), another table for the
// same record type, and a computed default.
struct Custom {
  std::string digest;                 // lower-case hex
  std::optional<std::string> backup;  // lower-case hex, defaulted, left out when none
  Loose closed;                       // Loose's members, undeclared ones refused
  std::string mode;                   // defaulted to "auto"
  std::string path;
  bool operator==(const Custom&) const = default;
};
const json::Record& describe(json::of<Custom>);

// A query record.
struct Page {
  std::uint32_t limit = 0;
  std::optional<std::string> cursor;
  bool all = false;  // defaulted
  std::optional<std::int64_t> offset;
  bool operator==(const Page&) const = default;
};
const json::Record& describe(json::of<Page>);

// Any record behind an internal tag, {"kind":"boxed", <its members>} or
// ["boxed", <its elements>], so that it is read from buffered content.
template <class T>
struct Boxed : std::variant<T> {
  using std::variant<T>::variant;
};
template <class T>
inline constexpr json::Alt boxed_alts[] = {json::table::newtype<Boxed<T>, T>("boxed")};
template <class T>
inline constexpr json::Variant boxed_table{"Boxed", json::table::internal("kind"), boxed_alts<T>};
template <class T>
const json::Variant& describe(json::of<Boxed<T>>) {
  return boxed_table<T>;
}

// The text of `record` (an object or array) behind the boxed tag; other
// texts unchanged.
inline std::string boxed(std::string_view record) {
  if (record.empty() || (record.front() != '{' && record.front() != '[')) return std::string(record);
  const char open = record.front();
  record.remove_prefix(1);
  std::string out(1, open);
  out += open == '{' ? R"("kind":"boxed")" : R"("boxed")";
  if (!record.starts_with(open == '{' ? '}' : ']')) out += ',';
  out += record;
  return out;
}

// ------------------------------------------------------------------ rule tables

inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kSame = "=";         // as from text
inline constexpr std::string_view kNotJson = "n/a";    // the input is no JSON value (repeated key kept apart)
inline constexpr std::string_view kNotRecord = "n/a";  // not an object or array: cannot stand behind a tag

template <class T>
std::string outcome(const json::Decoded<T>& got) {
  return got.has_value() ? std::string(kOk) : got.error().message;
}

struct KindRow {
  std::string_view input;
  std::string_view text;
  std::string_view value = kSame;
  std::string_view content = kSame;
};

// Runs each row through text, body, parsed value and buffered content.
template <class T>
void check_kinds(std::span<const KindRow> rows) {
  for (const KindRow& row : rows) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(outcome(json::from_text<T>(row.input)), row.text) << "from text";
    EXPECT_EQ(outcome(json::from_body<T>(row.input)), row.text) << "from a body";
    if (row.value != kNotJson) {
      const auto parsed = json::parse_value(row.input);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
      EXPECT_EQ(outcome(json::from_value<T>(*parsed)), row.value == kSame ? row.text : row.value) << "from a value";
    }
    if (row.content != kNotRecord) {
      EXPECT_EQ(outcome(json::from_text<Boxed<T>>(boxed(row.input))), row.content == kSame ? row.text : row.content)
          << "from content";
    }
  }
}

}  // namespace fixture
