#pragma once
// Lower-case hexadecimal, two digits a byte, first byte first.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::support::hex {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// A 32-byte digest as its 64 lower-case hex digits (the stored form of
// content digests).
std::string encode_digest(std::span<const std::uint8_t, 32> digest);
// Accepts either case; none for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
// True when `text` is exactly `digits` lower-case hex digits.
bool is_lower_hex(std::string_view text, std::size_t digits);

}  // namespace korvelin::support::hex
