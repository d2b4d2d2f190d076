#pragma once
// Request-id check and the generators of new record ids of the collaboration
// layer. Ids come from the kernel's random source; when it fails the caller
// gets `Storage`, never an id made of zeros.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::vocab::ids {

// Caller-supplied ids (project ids, record ids) before they reach a
// database: at most 512 bytes of UTF-8 and passing the loose checked-text
// rule (`text::check_text`); any failure is `InvalidInput`, without saying
// which. The id is not changed.
std::expected<void, CollaborationErrorKind> validate_request_id(std::string_view id);

// `prefix` followed by 32 lower-case hex digits of 16 random bytes, first
// byte first ("turn-" gives 37 characters).
std::expected<std::string, CollaborationErrorKind> new_prefixed_id(std::string_view prefix);

// "kv-c-" followed by 12 characters of lower-case Crockford base 32 (no
// i, l, o, u): 17 ASCII characters in all.
std::expected<std::string, CollaborationErrorKind> new_conversation_id();

// The deterministic halves of the generators, for given random bytes.
std::string prefixed_id_from_bytes(std::string_view prefix, std::span<const std::uint8_t, 16> bytes);
// Each byte's low five bits pick its character; the upper three are dropped.
std::string conversation_id_from_bytes(std::span<const std::uint8_t, 12> bytes);

}  // namespace korvelin::vocab::ids
