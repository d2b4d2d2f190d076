#include "korvelin-collaboration/commands/settings_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::commands {

namespace {

using store::CommandRequest;
namespace request_text = store::request_text;
using runner::always;
using runner::run;

constexpr std::uint8_t kMaxParallelLimit = 32;
constexpr std::uint8_t kMaxReturnGatherSeconds = 10;

}  // namespace

namespace changes {

void ask_side_question(lab_state::LabState& state, lab_state::SideQuestionExchange exchange) {
  std::string id = exchange.id;
  state.side_questions.insert_or_assign(std::move(id), std::move(exchange));
  auto& kept = state.side_questions;
  for (auto entry = kept.begin(); kept.size() > kSideQuestionsKept && entry != kept.end();) {
    entry = entry->second.status == lab_state::SideQuestionStatus::Asking ? std::next(entry) : kept.erase(entry);
  }
}

StoreResult<void> add_side_question_text(lab_state::LabState& state, std::string_view side_question_id,
                                         std::string_view text, bool append) {
  const auto found = state.side_questions.find(std::string(side_question_id));
  if (found == state.side_questions.end()) return std::unexpected(ErrorKind::NotFound);
  lab_state::SideQuestionExchange& exchange = found->second;
  if (exchange.status != lab_state::SideQuestionStatus::Asking) return {};
  exchange.answer = append ? exchange.answer.value_or("") + std::string(text) : std::string(text);
  return {};
}

StoreResult<void> update_usage_pricing(lab_state::LabState& state, std::uint64_t expected_pricing_version,
                                       const pricing::UsagePricing& pricing) {
  pricing::UsagePricingView& view = state.usage_pricing;
  if (expected_pricing_version != view.version) return std::unexpected(ErrorKind::VersionConflict);
  if (expected_pricing_version == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  view.configuration = pricing;
  view.version = expected_pricing_version + 1;
  return {};
}

void approve_coordinator_wakeups(lab_state::LabState& state, std::uint64_t up_to) {
  state.coordinator_wakeup_approved_through = std::max(state.coordinator_wakeup_approved_through, up_to);
}

}  // namespace changes

StoreResult<store::CommandOutcome<std::string>> ask_side_question(CollaborationStore& store,
                                                                  std::string_view command_id,
                                                                  std::string_view question,
                                                                  const support::Clock& clock) {
  KV_TRY(std::string exchange_id, vocab::ids::new_prefixed_id("side-question-"));
  lab_state::SideQuestionExchange exchange;
  exchange.id = exchange_id;
  exchange.command_id = std::string(command_id);
  exchange.question = std::string(question);
  exchange.asked_at_ms = clock.now_ms_opt();
  KV_TRY(std::string request, CommandRequest::write_kind_and_id(std::nullopt, "side_question", question));
  const store::Change<std::string> change = [&](lab_state::LabState& state) -> StoreResult<std::string> {
    changes::ask_side_question(state, exchange);
    return exchange_id;
  };
  return store::execute_command<std::string>(store, command_id, std::nullopt, std::move(request), change);
}

StoreResult<std::string> add_side_question_text(CollaborationStore& store, std::string_view side_question_id,
                                                std::string_view text, bool append) {
  KV_TRY(std::string command_id, vocab::ids::new_prefixed_id("side-question-text-"));
  KV_TRY_VOID(run(store, command_id, std::nullopt,
                  store::request_text::array(std::nullopt, side_question_id, text, append),
                  [&](lab_state::LabState& state) {
                    return changes::add_side_question_text(state, side_question_id, text, append);
                  }));
  return command_id;
}

Applied update_usage_pricing(CollaborationStore& store, std::string_view command_id,
                             std::uint64_t expected_pricing_version, const pricing::UsagePricing& pricing) {
  return run(store, command_id, std::nullopt,
             store::request_text::array(std::nullopt, "usage_pricing", expected_pricing_version, pricing),
             [&](lab_state::LabState& state) {
               return changes::update_usage_pricing(state, expected_pricing_version, pricing);
             });
}

Applied set_team_enabled(CollaborationStore& store, std::string_view command_id, bool enabled) {
  return run(store, command_id, std::nullopt, CommandRequest::write_kind_and_flag(std::nullopt, "team_enabled", enabled),
             always([enabled](lab_state::LabState& state) { state.team_enabled = enabled; }));
}

Applied set_parallel_limit(CollaborationStore& store, std::string_view command_id,
                           std::optional<std::uint8_t> limit) {
  if (limit && (*limit < 1 || *limit > kMaxParallelLimit)) return std::unexpected(ErrorKind::InvalidInput);
  return run(store, command_id, std::nullopt, CommandRequest::write_setting(std::nullopt, "parallel_limit", limit),
             always([limit](lab_state::LabState& state) { state.parallel_limit = limit; }));
}

Applied set_automation_parallel_limit(CollaborationStore& store, std::string_view automation_run_id,
                                      std::uint8_t limit) {
  return set_parallel_limit(store, std::string(automation_run_id) + "-parallel", limit);
}

Applied set_preset_parallel_limit(CollaborationStore& store, std::string_view preset_application_id,
                                  std::uint8_t limit) {
  return set_parallel_limit(store, std::string(preset_application_id) + "-preset-parallel", limit);
}

Applied set_require_dispatch_rule(CollaborationStore& store, std::string_view command_id,
                                  std::uint64_t expected_version, bool required) {
  return run(store, command_id, expected_version,
             CommandRequest::write_kind_and_flag(expected_version, "require_dispatch_rule", required),
             always([required](lab_state::LabState& state) { state.require_dispatch_rule = required; }));
}

Applied set_return_gather(CollaborationStore& store, std::string_view command_id, std::optional<std::uint8_t> seconds) {
  if (seconds && *seconds > kMaxReturnGatherSeconds) return std::unexpected(ErrorKind::InvalidInput);
  return run(store, command_id, std::nullopt, CommandRequest::write_setting(std::nullopt, "return_gather", seconds),
             always([seconds](lab_state::LabState& state) { state.return_gather = seconds; }));
}

Applied authorize(CollaborationStore& store, std::string_view command_id, std::uint64_t expected_version,
                  const AuthorizationRequest& request) {
  if (request.max_turns > kMaxAuthorizedTurns) return std::unexpected(ErrorKind::InvalidInput);
  return run(store, command_id, expected_version,
             request_text::array(expected_version, request.native_config, request.model_calls,
                                 std::uint64_t{request.max_turns}),
             [request](lab_state::LabState& state) -> StoreResult<void> {
               lab_state::ModelAuthorization& authorization = state.authorization;
               if (request.max_turns != 0 && request.max_turns < authorization.used_turns) {
                 return std::unexpected(ErrorKind::InvalidInput);
               }
               authorization.max_turns = request.max_turns;
               authorization.configured = true;
               authorization.native_config = request.native_config;
               authorization.model_calls = request.model_calls;
               return {};
             });
}

Applied approve_coordinator_wakeups(CollaborationStore& store, std::string_view command_id, std::uint64_t up_to) {
  return run(store, command_id, std::nullopt,
             CommandRequest::write_kind_and_number(std::nullopt, "approve_coordinator_wakeup", up_to),
             always([up_to](lab_state::LabState& state) { changes::approve_coordinator_wakeups(state, up_to); }));
}

Applied dismiss_coordinator_wakeups(CollaborationStore& store, std::string_view command_id, std::uint64_t up_to,
                                    const std::vector<std::string>& message_ids) {
  return run(store, command_id, std::nullopt,
             CommandRequest::write_kind_and_number(std::nullopt, "dismiss_coordinator_wakeup", up_to),
             always([&](lab_state::LabState& state) { store::wakeup::dismiss_messages(state, message_ids); }));
}

}  // namespace korvelin::collab::commands
