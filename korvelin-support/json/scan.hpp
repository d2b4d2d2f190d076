#pragma once
// The scan that reading and writing strings share: where the next byte lies
// that a JSON string cannot hold as it is (a control character, a quote, a
// backslash) or, when asked, the next byte beyond ASCII, which the caller
// checks as UTF-8. Plain bytes are passed eight at a time, which is what
// makes large documents cheap.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvelin::json::detail {

// The scan reads eight bytes as one little-endian word.
static_assert(std::endian::native == std::endian::little);

template <bool StopBeyondAscii>
std::size_t next_special_byte(std::string_view text, std::size_t k) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Flags the zero bytes of `y`: the lowest flag is exact, flags above it
  // may be false, and only the lowest is ever used.
  auto zero_bytes = [](std::uint64_t y) { return (y - kOnes) & ~y & kHigh; };
  const char* data = text.data();
  while (text.size() - k >= 8) {
    std::uint64_t x;
    std::memcpy(&x, data + k, 8);
    std::uint64_t stop = ((x - kOnes * 0x20) & ~x & kHigh)  // below 0x20
                         | zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\'));
    if constexpr (StopBeyondAscii) stop |= x & kHigh;
    if (stop != 0) return k + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
    k += 8;
  }
  for (; k < text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (b < 0x20 || b == '"' || b == '\\' || (StopBeyondAscii && b >= 0x80)) return k;
  }
  return k;
}

}  // namespace korvelin::json::detail
