#pragma once
// Lenient reading of the members of an agent's usage report: a member of
// the wrong kind counts as missing, never as a failure.
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::usage {

// The member's value, or null when the object has no such member.
const json::Value* member(const json::Value& object, std::string_view key);

// A count: a JSON integer that is not negative.
std::optional<std::uint64_t> count_of(const json::Value* value);

// The count under `key` when the key is there at all (whatever it holds),
// the count under `fallback` only when it is not.
std::optional<std::uint64_t> count_under(const json::Value& source, std::string_view key, std::string_view fallback);

}  // namespace korvelin::collab::usage
