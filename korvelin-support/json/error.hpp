#pragma once
// Shared vocabulary of JSON reading: where a read failed and why. The text
// reader, the record engine and every source report through these types.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvelin::json {

// The in-memory JSON value: object keys in byte order, a repeated key keeps
// the later value. Never used to parse outside text or to write stored forms.
using Value = nlohmann::json;

// Line counted from 1; column = number of characters (not bytes) on that
// line before the position.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

// One step of a member path: an object key or an array index.
struct PathSeg {
  std::string key;
  std::size_t index = 0;
  bool is_index = false;
  bool operator==(const PathSeg&) const = default;
};

enum class Fault : std::uint8_t {
  Syntax,    // the JSON text itself is malformed (also depth, trailing characters)
  Data,      // well-formed JSON of the wrong shape for the record
  TooLarge,  // the input passed the caller's byte limit
};

struct DecodeError {
  Fault fault = Fault::Data;
  std::string message;            // the bare message, e.g. "missing field `goal`"
  std::vector<PathSeg> path;      // request bodies only
  std::optional<Position> at;     // text inputs only

  // "a.b[1]: <message> at line L column C" (path and position when present).
  std::string text() const;
  bool operator==(const DecodeError&) const = default;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

struct ReadLimits {
  std::size_t max_bytes = SIZE_MAX;
  // Open arrays and objects allowed at once; one more is "recursion limit
  // exceeded". 127 open levels read, the 128th is refused.
  std::uint32_t max_depth = 127;
};

enum class Style : std::uint8_t { Compact, Pretty };

// Formats a path as "a.b[1].c" (empty for the outermost record).
std::string format_path(const std::vector<PathSeg>& path);

namespace detail {
// Internal unwinding inside the reader and the engine; public entry points
// catch it and return Decoded<T>, so it never crosses the module boundary.
struct ReadFault : std::exception {
  DecodeError error;
  explicit ReadFault(DecodeError e) : error(std::move(e)) {}
  const char* what() const noexcept override { return error.message.c_str(); }
};
}  // namespace detail

}  // namespace korvelin::json
