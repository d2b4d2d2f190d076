#pragma once
// The one reading of unsigned 64-bit numbers kept or carried as decimal text
// (versions, cursors, ids): ASCII digits only, no leading zero unless the
// text is "0", no white space, and a value below 2^64.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "korvelin-web/service/error.hpp"

namespace korvelin::web::service {

// The canonical form; with `allow_plus`, one leading "+" may come first.
std::optional<std::uint64_t> parse_canonical_u64(std::string_view text, bool allow_plus = false);

// The task API's reading of an id or version in decimal: an optional "+",
// then the canonical form; "invalid_request" otherwise.
std::expected<std::uint64_t, ServiceError> parse_decimal_id(std::string_view text);

}  // namespace korvelin::web::service
