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
  // Flags the bytes that stop the scan. Flags of the zero tests are exact
  // up to the lowest one and may be false above it; only the lowest is used.
  auto stops = [](std::uint64_t x) {
    auto zero_bytes = [](std::uint64_t y) { return (y - kOnes) & ~y & kHigh; };
    std::uint64_t stop = ((x - kOnes * 0x20) & ~x & kHigh)  // below 0x20
                         | zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\'));
    if constexpr (StopBeyondAscii) stop |= x & kHigh;
    return stop;
  };
  const char* data = text.data();
  const std::size_t size = text.size();
  while (size - k >= 8) {
    std::uint64_t x;
    std::memcpy(&x, data + k, 8);
    if (const std::uint64_t stop = stops(x); stop != 0) {
      return k + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
    }
    k += 8;
  }
  if (k == size) return k;
  if (size >= 8) {
    // The last eight bytes of the text, with those before `k` (looked at
    // already) replaced by a plain letter so that they flag nothing.
    const std::size_t seen = 8 - (size - k);
    std::uint64_t x;
    std::memcpy(&x, data + size - 8, 8);
    const std::uint64_t seen_mask = (std::uint64_t{1} << (8 * seen)) - 1;
    x = (x & ~seen_mask) | (kOnes * 'a' & seen_mask);
    const std::uint64_t stop = stops(x);
    return stop == 0 ? size : size - 8 + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
  }
  for (; k < size; ++k) {
    const auto b = static_cast<unsigned char>(data[k]);
    if (b < 0x20 || b == '"' || b == '\\' || (StopBeyondAscii && b >= 0x80)) return k;
  }
  return k;
}

}  // namespace korvelin::json::detail
