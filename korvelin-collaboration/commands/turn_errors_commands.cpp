#include "korvelin-collaboration/commands/turn_errors_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"

namespace korvelin::collab::commands {

using detail::joined;
using detail::saturating_add;
using detail::clock_ms;

namespace {

using runner::always;
using runner::run;

}  // namespace

namespace changes {

void schedule_executor_retry(lab_state::LabState& state, std::string_view key, std::string_view failed_turn,
                             bool tools_ran, std::uint64_t now_ms) {
  const auto found = state.executor_retries.find(std::string(key));
  if (found == state.executor_retries.end() || found->second.failed_turn != failed_turn) return;
  const unsigned attempts = unsigned{found->second.attempts} + found->second.native_attempts;
  const std::uint64_t delay_ms = attempts <= 1 ? 15'000 : attempts == 2 ? 30'000 : 60'000;
  store::executor_retry::schedule(state, key, failed_turn, saturating_add(now_ms, delay_ms), tools_ran);
}

}  // namespace changes

Applied schedule_executor_retry(CollaborationStore& store, std::string_view key, std::string_view failed_turn,
                                bool tools_ran, const support::Clock& clock) {
  KV_TRY(const std::uint64_t now, clock_ms(clock));
  return run(store, joined({"executor-retry-", failed_turn, "-due"}), std::nullopt,
             store::request_text::array(std::nullopt, key, failed_turn), always([&](lab_state::LabState& state) {
               changes::schedule_executor_retry(state, key, failed_turn, tools_ran, now);
             }));
}

Applied end_executor_retry(CollaborationStore& store, std::string_view key, std::string_view failed_turn) {
  return run(store, joined({"executor-retry-", failed_turn, "-end"}), std::nullopt,
             store::request_text::array(std::nullopt, key, failed_turn),
             always([&](lab_state::LabState& state) { store::executor_retry::end(state, key, failed_turn); }));
}

}  // namespace korvelin::collab::commands
