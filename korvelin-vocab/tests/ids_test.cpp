#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "korvelin-support/hex.hpp"
#include "korvelin-vocab/ids.hpp"

namespace {

namespace ids = korvelin::vocab::ids;
using korvelin::vocab::CollaborationErrorKind;

TEST(ValidateRequestId, BoundsBytesAndAppliesTheCheckedTextRule) {
  std::string multibyte;
  for (int i = 0; i < 128; ++i) multibyte += "𝄞";  // 4 bytes each: 512 bytes
  ASSERT_EQ(multibyte.size(), 512u);
  struct Row {
    const char* label;
    std::string id;
    bool accepted;
  };
  const Row rows[] = {
      {"512 bytes of 4-byte characters", multibyte, true},
      {"513 bytes with 129 characters", multibyte + "a", false},
      {"empty", "", false},
      {"spaces and tabs", " \t \t", false},
      {"only spaces", "   ", false},
      {"line feed", "req\n1", false},
      {"inner space passes the loose rule", "req 1", true},
      {"plain", "req-1", true},
  };
  for (const auto& row : rows) {
    const auto result = ids::validate_request_id(row.id);
    EXPECT_EQ(result.has_value(), row.accepted) << row.label;
    if (!result) {
      EXPECT_EQ(result.error(), CollaborationErrorKind::InvalidInput) << row.label;
    }
  }
}

TEST(PrefixedId, PrefixThen32LowerHexDigitsFirstByteFirst) {
  const std::array<std::uint8_t, 16> bytes{0x00, 0x0a, 0xff, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xab, 0xcd, 0xef};
  EXPECT_EQ(ids::prefixed_id_from_bytes("turn-", bytes), "turn-000aff10010203040506070809abcdef");

  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    const auto id = ids::new_prefixed_id("turn-");
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 37u);
    EXPECT_EQ(id->substr(0, 5), "turn-");
    EXPECT_TRUE(korvelin::support::hex::is_lower_hex(id->substr(5), 32)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 32u);
}

TEST(ConversationId, LowFiveBitsPickFromLowerCaseCrockfordBase32) {
  const std::array<std::uint8_t, 12> low{0, 1, 9, 10, 17, 18, 21, 26, 27, 29, 30, 31};
  EXPECT_EQ(ids::conversation_id_from_bytes(low), "kv-c-019ahjntvxyz");
  // Bytes that differ only in their top three bits give the same character.
  std::array<std::uint8_t, 12> high{};
  for (std::size_t i = 0; i < low.size(); ++i) high[i] = static_cast<std::uint8_t>(low[i] | (i % 7 + 1) << 5);
  EXPECT_EQ(ids::conversation_id_from_bytes(high), "kv-c-019ahjntvxyz");

  for (int i = 0; i < 32; ++i) {
    const auto id = ids::new_conversation_id();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 17u);
    EXPECT_EQ(id->substr(0, 5), "kv-c-");
    EXPECT_EQ(id->substr(5).find_first_not_of("0123456789abcdefghjkmnpqrstvwxyz"), std::string::npos) << *id;
  }
}

}  // namespace
