#pragma once
// Small steps that several of the engine's command files share.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands::detail {

inline std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

inline std::string answered_by(const std::optional<std::string>& coordinator_id) {
  return coordinator_id ? "coordinator:" + *coordinator_id : std::string("user");
}

inline bool open_question(const lab_state::Question& question) { return !question.answer && !question.closed_reason; }

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

inline StoreResult<std::uint64_t> clock_ms(const support::Clock& clock) {
  auto now = clock.now_ms();
  if (!now) return std::unexpected(ErrorKind::Storage);
  return *now;
}

inline lab_state::Question* question_of(lab_state::LabState& state, std::string_view id) {
  const auto found = state.questions.find(std::string(id));
  return found == state.questions.end() ? nullptr : &found->second;
}

}  // namespace korvelin::collab::commands::detail
