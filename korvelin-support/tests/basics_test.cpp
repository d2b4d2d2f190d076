#include <gtest/gtest.h>

#include <set>
#include <string>

#include "korvelin-support/clock.hpp"
#include "korvelin-support/testing/fake_clock.hpp"
#include "korvelin-support/hex.hpp"
#include "korvelin-support/random.hpp"
#include "korvelin-support/sha256.hpp"
#include "korvelin-support/utf8.hpp"

namespace ks = korvelin::support;

TEST(Clock, FakeClockBeforeEpochIsAnError) {
  ks::FakeClock clock(5, 100);
  EXPECT_EQ(clock.now_ms().value(), 5u);
  clock.set_wall_ms(-1);
  EXPECT_EQ(clock.now_ms().error(), ks::ClockError::BeforeEpoch);
  clock.set_wall_ms(0);
  clock.advance(250);
  EXPECT_EQ(clock.now_ms().value(), 250u);
  EXPECT_EQ(clock.monotonic_ms(), 350u);
}

TEST(Clock, SystemClockIsAfter2020AndMonotonicDoesNotGoBack) {
  const auto& clock = ks::SystemClock::instance();
  EXPECT_GT(clock.now_ms().value(), 1'577'836'800'000u);
  const auto a = clock.monotonic_ms();
  EXPECT_LE(a, clock.monotonic_ms());
}

TEST(Random, FillsDistinctValuesOfTheAskedLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto h = ks::random_hex(16);
    ASSERT_TRUE(h);
    EXPECT_TRUE(ks::hex::is_lower_hex(*h, 32));
    seen.insert(*h);
  }
  EXPECT_EQ(seen.size(), 64u);
  // A large request crosses getrandom's 256-byte single-call guarantee.
  EXPECT_EQ(ks::random_bytes(100'000)->size(), 100'000u);
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xab, 0xff};
  EXPECT_EQ(ks::hex::encode(bytes), "000fabff");
  EXPECT_EQ(*ks::hex::decode("000FabfF"), std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
  EXPECT_FALSE(ks::hex::decode("abc"));
  EXPECT_FALSE(ks::hex::decode("zz"));
  EXPECT_FALSE(ks::hex::is_lower_hex("ABCD", 4));
  EXPECT_FALSE(ks::hex::is_lower_hex("abc", 4));
  EXPECT_EQ(ks::hex::encode_digest(ks::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(ks::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ks::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ks::Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(ks::hex::encode(h.finish()), ks::sha256_hex("abc"));
}

TEST(Utf8, Validation) {
  struct Case { std::string text; bool valid; };
  const Case cases[] = {
      {"", true}, {"plain", true}, {"中文", true}, {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},              // overlong '/'
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xE4\xB8", false},              // truncated
      {"\x80", false},                  // stray continuation
      {std::string("a\0b", 3), true},   // NUL is valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(ks::utf8::valid(c.text), c.valid) << c.text;
  // Long texts are scanned eight bytes at a time: the verdict must not
  // depend on where a character falls against those blocks.
  for (const auto& c : cases) {
    for (std::size_t pad = 0; pad < 17; ++pad) {
      const std::string text = std::string(pad, 'x') + c.text + std::string(9, 'y');
      EXPECT_EQ(ks::utf8::valid(text), c.valid) << pad << ": " << c.text;
      EXPECT_EQ(ks::utf8::CheckedText::check(text).has_value(), c.valid);
    }
  }
}

TEST(Utf8, SequenceLengthAgreesWithTheDecoder) {
  // Every lead byte against continuations at both ends of their range, and
  // texts cut short: the inline length and the decoder accept the same.
  const unsigned char tails[] = {0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0};
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned char t1 : tails) {
      for (unsigned char t2 : tails) {
        const std::string full{static_cast<char>(lead), static_cast<char>(t1), static_cast<char>(t2), '\x80'};
        for (std::size_t size = 1; size <= full.size(); ++size) {
          const std::string text = full.substr(0, size);
          std::size_t next = 0;
          const bool decoded = ks::utf8::decode_next(text, next).has_value();
          const std::size_t length = ks::utf8::sequence_length(text, 0);
          EXPECT_EQ(length, decoded ? next : 0) << lead << " " << unsigned(t1) << " " << unsigned(t2) << " " << size;
        }
      }
    }
  }
}

TEST(Utf8, WhiteSpaceControlBlankAndTrim) {
  for (char32_t c : {0x09, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x200a, 0x2028, 0x2029,
                     0x202f, 0x205f, 0x3000})
    EXPECT_TRUE(ks::utf8::is_white_space(c)) << static_cast<unsigned>(c);
  for (char32_t c : {0x08, 0x0e, 0x200b, 0xfeff, 0x180e}) EXPECT_FALSE(ks::utf8::is_white_space(c));
  EXPECT_TRUE(ks::utf8::is_control(0x7f));
  EXPECT_TRUE(ks::utf8::is_control(0x9f));
  EXPECT_FALSE(ks::utf8::is_control(0xa0));
  EXPECT_TRUE(ks::utf8::is_blank(""));
  EXPECT_TRUE(ks::utf8::is_blank(" \t\u3000"));
  EXPECT_FALSE(ks::utf8::is_blank(" x "));
  EXPECT_EQ(ks::utf8::trim("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(ks::utf8::trim("   "), "");
}

TEST(Utf8, CutAtByteBudgetNeverSplitsACharacter) {
  const std::string text = "ab中文";  // 2 + 3 + 3 bytes
  EXPECT_EQ(ks::utf8::cut_at_byte_budget(text, 100), text);
  EXPECT_EQ(ks::utf8::cut_at_byte_budget(text, 8), text);
  EXPECT_EQ(ks::utf8::cut_at_byte_budget(text, 7), "ab中");
  EXPECT_EQ(ks::utf8::cut_at_byte_budget(text, 5), "ab中");
  EXPECT_EQ(ks::utf8::cut_at_byte_budget(text, 4), "ab");
  EXPECT_EQ(ks::utf8::cut_at_byte_budget(text, 0), "");
  EXPECT_EQ(ks::utf8::char_count(text), 4u);
  std::string out;
  ks::utf8::append(out, 0x1F600);
  ks::utf8::append(out, 0xD800);
  EXPECT_EQ(out, "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}
