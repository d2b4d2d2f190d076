#include "korvelin-vocab/ids.hpp"

#include "korvelin-support/hex.hpp"
#include "korvelin-support/random.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::vocab::ids {

namespace {

constexpr std::string_view kConversationPrefix = "kv-c-";
constexpr std::string_view kConversationAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
static_assert(kConversationAlphabet.size() == 32);

}  // namespace

std::expected<void, CollaborationErrorKind> validate_request_id(std::string_view id) {
  if (id.size() > identity::max_id_bytes || !text::check_text(id)) {
    return std::unexpected(CollaborationErrorKind::InvalidInput);
  }
  return {};
}

std::string prefixed_id_from_bytes(std::string_view prefix, std::span<const std::uint8_t, 16> bytes) {
  std::string id(prefix);
  id += support::hex::encode(bytes);
  return id;
}

std::string conversation_id_from_bytes(std::span<const std::uint8_t, 12> bytes) {
  std::string id(kConversationPrefix);
  for (std::uint8_t b : bytes) id += kConversationAlphabet[b & 0x1f];
  return id;
}

std::expected<std::string, CollaborationErrorKind> new_prefixed_id(std::string_view prefix) {
  std::array<std::uint8_t, 16> bytes{};
  if (!support::fill_random(bytes)) return std::unexpected(CollaborationErrorKind::Storage);
  return prefixed_id_from_bytes(prefix, bytes);
}

std::expected<std::string, CollaborationErrorKind> new_conversation_id() {
  std::array<std::uint8_t, 12> bytes{};
  if (!support::fill_random(bytes)) return std::unexpected(CollaborationErrorKind::Storage);
  return conversation_id_from_bytes(bytes);
}

}  // namespace korvelin::vocab::ids
