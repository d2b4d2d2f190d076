#include "korvelin-support/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "korvelin-support/hex.hpp"

namespace korvelin::support {

std::expected<void, RandomError> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(RandomError::Unavailable);
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, RandomError> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  if (auto ok = fill_random(bytes); !ok) return std::unexpected(ok.error());
  return bytes;
}

std::expected<std::string, RandomError> random_hex(std::size_t n) {
  auto bytes = random_bytes(n);
  if (!bytes) return std::unexpected(bytes.error());
  return hex::encode(*bytes);
}

}  // namespace korvelin::support
