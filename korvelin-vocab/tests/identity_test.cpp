#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>

#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/text.hpp"

namespace {

namespace identity = korvelin::vocab::identity;
namespace text = korvelin::vocab::text;
using identity::IdentifierError;
using text::TextError;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Accepted when `error` is none, else refused with exactly that error.
template <class E>
void expect_outcome(const std::expected<void, E>& result, std::optional<E> error) {
  if (error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *error);
  } else {
    EXPECT_TRUE(result);
  }
}

struct IdRow {
  const char* label;
  std::string input;
  std::optional<IdentifierError> error;  // none: accepted
};

TEST(IdentityCheck, RefusesInOrderEmptyThenControlThenWhiteSpace) {
  const IdRow rows[] = {
      {"empty", "", IdentifierError::Empty},
      {"one space", " ", IdentifierError::Whitespace},
      {"one tab", "\t", IdentifierError::ControlCharacter},
      {"line feed inside", "a\nb", IdentifierError::ControlCharacter},
      {"spaces around, tab inside", " a\tb ", IdentifierError::ControlCharacter},
      {"space before tab", "a b\t", IdentifierError::ControlCharacter},
      {"NEL is a control character", "a\u0085b", IdentifierError::ControlCharacter},
      {"DEL", "a\x7f", IdentifierError::ControlCharacter},
      {"last C1 control", "\u009f", IdentifierError::ControlCharacter},
      {"NUL", std::string("a\0b", 3), IdentifierError::ControlCharacter},
      {"not UTF-8", "a\xff", IdentifierError::ControlCharacter},
      {"truncated sequence", "a\xe4\xb8", IdentifierError::ControlCharacter},
      {"inner space", "a b", IdentifierError::Whitespace},
      {"inner no-break space", "a\u00a0b", IdentifierError::Whitespace},
      {"inner ideographic space", "a\u3000b", IdentifierError::Whitespace},
      {"trailing line separator", "a\u2028", IdentifierError::Whitespace},
      {"ascii id", "task-01_Run", std::nullopt},
      {"non-ASCII letters", "任务-甲_é", std::nullopt},
      {"zero-width space is not white space", "a\u200bb", std::nullopt},
      {"separators mean nothing", "a/b:c\\d", std::nullopt},
      {"emoji", "run-\U0001F600", std::nullopt},
      {"a million characters", repeat("x", 1'000'000), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    expect_outcome(identity::check(row.input), row.error);
    // The owned constructors apply exactly the same rule.
    const auto owned = text::checked_from_str(row.input);
    EXPECT_EQ(owned.has_value(), !row.error.has_value());
    if (owned) {
      EXPECT_EQ(*owned, row.input);
    }
  }
  EXPECT_EQ(identity::identifier_error_name(IdentifierError::Whitespace), "Whitespace");
}

TEST(IdentityCheck, UsualBoundIs512BytesNotCharacters) {
  const std::string ok = repeat("中", 170) + "ab";  // 512 bytes, 172 characters
  ASSERT_EQ(ok.size(), 512u);
  EXPECT_TRUE(identity::is_valid_id(ok));
  EXPECT_FALSE(identity::is_valid_id(ok + "c"));
  EXPECT_FALSE(identity::is_valid_id(""));
  EXPECT_FALSE(identity::is_valid_id("a b"));
}

TEST(CheckedFromString, LeavesTheCallersStringUntouched) {
  for (std::string input : {std::string("run-1"), std::string(" run 1 ")}) {
    const std::string before = input;
    const auto result = text::checked_from_string(input);
    EXPECT_EQ(input, before);
    if (result) {
      EXPECT_EQ(*result, before);
    }
  }
  EXPECT_EQ(text::checked_from_string(" run 1 ").error(), IdentifierError::Whitespace);
}

TEST(CheckText, RefusesEmptyControlAndBlankButAllowsSpaces) {
  struct Row {
    const char* label;
    std::string input;
    std::optional<TextError> error;
  };
  const Row rows[] = {
      {"empty", "", TextError::Empty},
      {"three spaces", "   ", TextError::Blank},
      {"ideographic space", "\u3000", TextError::Blank},
      {"spaces and a tab", "  \t ", TextError::ControlCharacter},
      {"line feed inside", "a\nb", TextError::ControlCharacter},
      {"C1 control", "a\u0080", TextError::ControlCharacter},
      {"not UTF-8", "\xc3", TextError::ControlCharacter},
      {"inner space", "a b", std::nullopt},
      {"surrounding spaces kept", " a ", std::nullopt},
      {"non-ASCII", "任务 一", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    expect_outcome(text::check_text(row.input), row.error);
  }
}

// The task's blank rule is the trimmed-empty test of the UTF-8 helpers; it
// does not look for control characters.
TEST(BlankRule, EmptyOrOnlyWhiteSpaceIsBlank) {
  namespace utf8 = korvelin::support::utf8;
  EXPECT_TRUE(utf8::is_blank(""));
  EXPECT_TRUE(utf8::is_blank("   "));
  EXPECT_TRUE(utf8::is_blank("\u3000"));
  EXPECT_TRUE(utf8::is_blank("\t\n"));
  EXPECT_FALSE(utf8::is_blank(" a "));
  EXPECT_FALSE(utf8::is_blank("a\tb"));
}

}  // namespace
