#pragma once
// Repair of session recoveries that were resolved but never moved: a
// recovery whose resolution command is journalled, whose attempt the task
// store shows closed by the recovery's own closing command, and whose open
// turns were all abandoned belongs among the finished recoveries. Each such
// recovery is moved by a conversation command of its own, through the one
// command executor, the most recently resolved first.
#include <string_view>

#include "korvelin-application/service/application_service.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::commands {

// The prefix of a repair command's id (followed by 32 random hex digits).
inline constexpr std::string_view kRecoveryRepairPrefix = "recovery-result-repair-";

// Finds the stuck recoveries (reads only, each standing alone), then runs
// one repair command per recovery; a recovery that fails any check stays
// pending, with no error. Stops at the first failure; repairs committed
// before it stay. Kinds: InvalidInput, NotFound (a listed turn without a
// row), IdempotencyConflict (a resolution journalled with another request;
// a recovery moved by someone else meanwhile), CorruptStore (an unreadable
// recover request or document), Busy, Storage, and the task store's
// failures of the closing-command lookup in this layer's kinds.
store::StoreResult<void> repair_recovery_results(store::CollaborationStore& store,
                                                 application::ApplicationService& service);

}  // namespace korvelin::collab::commands
