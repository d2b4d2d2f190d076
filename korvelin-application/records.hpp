#pragma once
// What every application record module shares: the layer's error and result
// types, the JSON form of file-system paths, and the limits and text tests
// that the validators repeat.
#include "korvelin-support/json/codec.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/identity.hpp"

#include <cstddef>
#include <expected>
#include <string_view>

namespace korvelin::application {

using vocab::ApplicationError;
using vocab::TaskError;
using vocab::TextField;

template <class T>
using Result = std::expected<T, ApplicationError>;

// `return fail(ApplicationError::Kind::NotFound);`. (The kind is named
// through `Kind`: g++ 12 fails on names brought in by `using enum` inside
// templates and generic lambdas.)
inline std::unexpected<ApplicationError> fail(ApplicationError::Kind kind) {
  return std::unexpected<ApplicationError>(kind);
}
// The usual `return invalid();` of a validator, and of a plan check.
inline std::unexpected<ApplicationError> invalid() { return fail(ApplicationError::Kind::InvalidInput); }
inline std::unexpected<ApplicationError> invalid_plan() { return fail(ApplicationError::Kind::InvalidPlan); }

namespace records {

inline constexpr std::size_t max_text_bytes = 16384;
inline constexpr std::size_t max_list_entries = 100;

// A free text: not blank (Unicode white space only, or empty) and at most
// `max_bytes` bytes.
bool valid_text(std::string_view text, std::size_t max_bytes = max_text_bytes);

}  // namespace records
}  // namespace korvelin::application
