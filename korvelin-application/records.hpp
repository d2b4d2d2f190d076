#pragma once
// What every application record module shares: the layer's error and result
// types, the JSON form of file-system paths, and the limits and text tests
// that the validators repeat.
#include "korvelin-support/json/codec.hpp"
#include "korvelin-vocab/application_error.hpp"

#include <cstddef>
#include <expected>
#include <string_view>

namespace korvelin::application {

using vocab::ApplicationError;
using vocab::TaskError;
using vocab::TextField;

template <class T>
using Result = std::expected<T, ApplicationError>;

// The usual `return invalid();` of a validator.
inline std::unexpected<ApplicationError> invalid() {
  return std::unexpected<ApplicationError>(ApplicationError::InvalidInput);
}

namespace records {

inline constexpr std::size_t max_id_bytes = 512;
inline constexpr std::size_t max_text_bytes = 16384;
inline constexpr std::size_t max_list_entries = 100;

// An identifier of at most 512 bytes that passes `identity::check`.
bool valid_id(std::string_view text);
// A free text: not blank (Unicode white space only, or empty) and at most
// `max_bytes` bytes.
bool valid_text(std::string_view text, std::size_t max_bytes = max_text_bytes);

// A file-system path held as its bytes: read from a JSON string (any other
// value: "expected path string"); a path that is not UTF-8 cannot be
// written ("path contains invalid UTF-8 characters"), so records holding one
// are written with `json::try_to_text`.
extern const json::Codec path_codec;

}  // namespace records
}  // namespace korvelin::application
