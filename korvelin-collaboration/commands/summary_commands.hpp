#pragma once
// The command that a coordinator summary turn issues through the command
// executor: the turn's summary report.
//
// Each command forms its id (the caller's, a fresh prefixed one, or one
// derived from the object concerned so that it happens once for that
// object), writes its request document and runs its change; the changes are
// exposed in `changes` so that they can be checked on a document alone.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

// "<turn>-summary-result". The request keeps whether the turn's input
// delivery was unconfirmed, the byte length of the summary the coordinator
// returned and the summary text as the report keeps it.
Applied record_summary_result(CollaborationStore& store, std::string_view turn_id, summary::SummaryReport report,
                              bool input_unconfirmed, std::optional<std::uint64_t> returned_length,
                              const std::optional<std::string>& kept_summary);

}  // namespace korvelin::collab::commands
