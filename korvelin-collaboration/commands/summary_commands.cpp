#include "korvelin-collaboration/commands/summary_commands.hpp"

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

namespace {

using store::CommandRequest;
using runner::always;
using runner::run;

}  // namespace

Applied record_summary_result(CollaborationStore& store, std::string_view turn_id, summary::SummaryReport report,
                              bool input_unconfirmed, std::optional<std::uint64_t> returned_length,
                              const std::optional<std::string>& kept_summary) {
  return run(
      store, joined({turn_id, "-summary-result"}), std::nullopt,
      CommandRequest::write_turn_summary(std::nullopt, input_unconfirmed, returned_length, kept_summary),
      always([&](lab_state::LabState& state) { store::summary::put_report(state, turn_id, std::move(report)); }));
}

}  // namespace korvelin::collab::commands
