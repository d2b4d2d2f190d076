#pragma once
// What the driver checks on every input. The JSON value reader and each
// record's text and body readers must either refuse the input with a
// positioned error, or accept it such that writing it back and reading the
// written text again gives an equal value and the same text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-support/json/error.hpp"

namespace korvelin::fuzz {

// One input, with what the JSON value reader made of it (read once, shared
// by every target).
struct Input {
  std::string_view text;
  const json::Decoded<json::Value>& value;
};

struct Target {
  std::string_view name;
  // The fault found, or none; sets `accepted` when the input read.
  std::optional<std::string> (*check)(const Input& input, bool& accepted);
  // Texts the target reads, to seed it even when no test spells one out:
  // the written forms of a default record.
  std::vector<std::string> (*examples)();
  std::uint64_t accepted = 0;
};

// The JSON value reader first, then the records: one large stored engine
// record, an activity, request bodies and records that exercise each kind of
// variant, flattening and arbitrary JSON members.
std::span<Target> targets();

// Reads `text` as a JSON value for an Input.
json::Decoded<json::Value> read_value(std::string_view text);

// A text shown in a report: printable ASCII as it is, other bytes escaped,
// cut after `limit` bytes.
std::string shown(std::string_view text, std::size_t limit = 300);

}  // namespace korvelin::fuzz
