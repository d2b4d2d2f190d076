#pragma once
// Generic JSON values (json::Value) read through our own reader and written
// through our own writer, so parsed values carry our positions and messages
// and dumped values our exact text forms.
#include "korvelin-support/json/error.hpp"

#include <string>
#include <string_view>

namespace korvelin::json {

// Parses one JSON text into a value. Number kinds are kept: a non-negative
// integer becomes unsigned, a negative one signed, anything else a float. A
// key repeated in one object keeps its later value.
Decoded<Value> parse_value(std::string_view text, ReadLimits limits = {});

// Writes a value with object members in ascending byte order of their keys.
std::string dump(const Value& value, Style style = Style::Compact);

// Equality where number kinds matter: an integer never equals a float (1 is
// not 1.0), while unsigned and signed integers of the same value are equal.
// Objects compare member by member, arrays element by element.
bool strict_equal(const Value& a, const Value& b);

}  // namespace korvelin::json
