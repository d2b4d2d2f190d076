#pragma once
// Version texts: versions of materials, dispatch rules, policies and tool
// resources travel as decimal texts from 1 to 2^63 − 2, so that every stored
// version fits a signed 64-bit column with room for one more. Texts are
// compared byte by byte wherever two versions meet.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "korvelin-vocab/application_error.hpp"

namespace korvelin::vocab::records {

inline constexpr std::uint64_t max_version = 9'223'372'036'854'775'806ULL;  // 2^63 − 2

// The canonical form: ASCII digits only, no sign, no leading zero, value
// 1..max_version. Anything else is `InvalidInput`.
std::expected<std::uint64_t, ApplicationError> parse_version_text(std::string_view text);

// The lenient form of references that keep their caller's text: ASCII digits
// only (checked over the whole text first), leading zeros allowed ("007" is
// 7), value 1..max_version. Anything else is `InvalidInput`.
std::expected<std::uint64_t, ApplicationError> parse_plain_version_text(std::string_view text);

// The canonical text of `current` + 1; `InvalidInput` when `current` is
// max_version or more, so no version above max_version is ever made.
std::expected<std::string, ApplicationError> format_next_version(std::uint64_t current);

}  // namespace korvelin::vocab::records
