#pragma once
// The engine's reading of the failure codes that agent channels and the
// launch layer report: each known code belongs to one of 26 classes, and
// each class has one fixed message for the user. A code is matched by its
// whole text, byte for byte; there is no prefix rule, so an unlisted code of
// a listed family is unknown.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvelin::collab::native_failure {

enum class NativeFailureClass : std::uint8_t {
  LoginRequired,
  StartupFailed,
  AntigravityExitedEarly,
  AntigravityTooOld,
  SessionOptionsUnconfirmed,
  ResumeIdentityFailed,
  ResumeUnconfirmed,
  RegisteredSessionMissing,
  ResumeTransient,
  ResumeProcessExited,
  ResumeInterrupted,
  SessionLoadUnavailable,
  ResumeRefused,
  ChannelStateUncertain,
  DeliveryUncertain,
  PermissionUnanswerable,
  StopUnconfirmed,
  ResultTooLarge,
  RequestRefused,
  TurnLimitReached,
  TurnFailed,
  ToolUsedInToolFreeTurn,
  ReasoningLevelUnconfirmed,
  ModelUnconfirmed,
  ModelRegistrationFailed,
  SkillDirectoryUnconfirmed,
};
// What `classify` answers for a code outside the vocabulary.
inline constexpr std::uint8_t kUnknownClass = 26;

// The class number 0 to 25 of a known code, 26 for any other text.
std::uint8_t classify(std::string_view code);

// The class's message; an unknown code gets the message of StartupFailed.
std::string_view user_message(std::string_view code);

// What one live session remembers of the failures it already noticed.
struct NativeFailureNotices {
  std::optional<std::string> key;
  std::set<std::uint8_t> noticed;
  std::uint64_t reports = 0;  // saturates
};

// Counts one report of `code` under `key` (a different key starts afresh)
// and answers the class's message the first time its class is reported under
// that key; none for a repeat or an unknown code.
std::optional<std::string_view> notice_once(NativeFailureNotices& notices, std::optional<std::string_view> key,
                                            std::string_view code);

}  // namespace korvelin::collab::native_failure
