#pragma once
// Cryptographically strong random bytes from the kernel (getrandom). A short
// read or an interruption is retried; any other failure is reported, never
// papered over with a partly filled buffer.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace korvelin::support {

enum class RandomError { Unavailable };

std::expected<void, RandomError> fill_random(std::span<std::uint8_t> out);
std::expected<std::vector<std::uint8_t>, RandomError> random_bytes(std::size_t n);
// `n` random bytes as 2n lower-case hex digits.
std::expected<std::string, RandomError> random_hex(std::size_t n);

}  // namespace korvelin::support
