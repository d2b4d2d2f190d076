#pragma once
// The conversation's settings and side questions as commands of the
// executor: side questions and their answer text, usage pricing, the agent
// team switch and parallel limit, the dispatch-rule requirement and the
// approval and dismissal of coordinator wake-ups.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

// Side questions kept at most, apart from those still being asked.
inline constexpr std::size_t kSideQuestionsKept = 50;

namespace changes {
// Stores the new exchange, then drops finished ones in id order while more
// than 50 are kept (one still asking is never dropped).
void ask_side_question(lab_state::LabState& state, lab_state::SideQuestionExchange exchange);
StoreResult<void> add_side_question_text(lab_state::LabState& state, std::string_view side_question_id,
                                         std::string_view text, bool append);
StoreResult<void> update_usage_pricing(lab_state::LabState& state, std::uint64_t expected_pricing_version,
                                       const pricing::UsagePricing& pricing);
void approve_coordinator_wakeups(lab_state::LabState& state, std::uint64_t up_to);
}  // namespace changes

// ["side_question", text] under the caller's id; the value is the new
// exchange's "side-question-" id.
StoreResult<store::CommandOutcome<std::string>> ask_side_question(CollaborationStore& store,
                                                                  std::string_view command_id,
                                                                  std::string_view question,
                                                                  const support::Clock& clock);
// Under a fresh "side-question-text-" id; NotFound for an unknown exchange,
// nothing changes once it is no longer asking.
StoreResult<std::string> add_side_question_text(CollaborationStore& store, std::string_view side_question_id,
                                                std::string_view text, bool append);
// VersionConflict when the pricing moved on; InvalidInput when its version
// cannot grow.
Applied update_usage_pricing(CollaborationStore& store, std::string_view command_id,
                             std::uint64_t expected_pricing_version, const pricing::UsagePricing& pricing);
Applied set_team_enabled(CollaborationStore& store, std::string_view command_id, bool enabled);
// A limit of 1 to 32, or none to clear it (the settings endpoint only);
// anything else is InvalidInput.
Applied set_parallel_limit(CollaborationStore& store, std::string_view command_id,
                           std::optional<std::uint8_t> limit);
// "<automation run>-parallel" and "<preset application>-preset-parallel".
Applied set_automation_parallel_limit(CollaborationStore& store, std::string_view automation_run_id,
                                      std::uint8_t limit);
Applied set_preset_parallel_limit(CollaborationStore& store, std::string_view preset_application_id,
                                  std::uint8_t limit);
// Sent with the caller's expected version: VersionConflict, and
// CoordinatorLocked during a handoff.
Applied set_require_dispatch_rule(CollaborationStore& store, std::string_view command_id,
                                  std::uint64_t expected_version, bool required);
// The window in which run returns are gathered into one coordinator input:
// 0 to 10 seconds (0 gathers nothing), or none for the default window;
// more is InvalidInput before the store is touched.
Applied set_return_gather(CollaborationStore& store, std::string_view command_id, std::optional<std::uint8_t> seconds);

// The user's permission switches and turn limit (0: no limit).
struct AuthorizationRequest {
  bool native_config = false;
  bool model_calls = false;
  std::uint32_t max_turns = 0;
};
inline constexpr std::uint32_t kMaxAuthorizedTurns = 10'000;
// Sent with the caller's expected version ([v,[native,model calls,limit]]):
// VersionConflict, and CoordinatorLocked during a handoff. A limit over
// 10000 is InvalidInput before the store is touched; a limit other than 0
// below the turns already used is InvalidInput and changes nothing. The
// authorization becomes configured; its used turns and reported budget
// stay.
Applied authorize(CollaborationStore& store, std::string_view command_id, std::uint64_t expected_version,
                  const AuthorizationRequest& request);
// Raises the approved-through mark; it never goes down.
Applied approve_coordinator_wakeups(CollaborationStore& store, std::string_view command_id, std::uint64_t up_to);
// `message_ids`: the coordinator's waiting wake messages up to `up_to`,
// collected by the caller (empty without a coordinator).
Applied dismiss_coordinator_wakeups(CollaborationStore& store, std::string_view command_id, std::uint64_t up_to,
                                    const std::vector<std::string>& message_ids);

}  // namespace korvelin::collab::commands
