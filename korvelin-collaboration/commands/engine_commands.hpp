#pragma once
// The commands that the engine core issues through the command executor for
// its own work and for the user's engine operations: the service's pause, the
// coordinator's session, work without a coordinator, answers to questions,
// stops of a scope, native permission requests, context compactions and the
// native model menus.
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

// A user's or coordinator's answer to a question.
struct QuestionAnswerInput {
  std::string question_id;
  std::string text;
  std::optional<std::string> coordinator_id;
  bool may_settle = true;  // false when the question's task no longer takes answers
  std::uint64_t answered_at_ms = 0;
};

enum class CompactionStatus : std::uint8_t { Compacted, Failed };

namespace changes {

void pause_for_shutdown(lab_state::LabState& state);
StoreResult<void> register_coordinator_session(lab_state::LabState& state, std::string_view session_id,
                                               const std::optional<std::string>& launch_recovery_id);
StoreResult<void> start_without_coordinator(lab_state::LabState& state, const std::vector<std::string>& executor_ids,
                                            lab_state::ControlMode mode);
bool prune_idle_auto_instance(lab_state::LabState& state, std::string_view instance_id);
StoreResult<void> answer_question(lab_state::LabState& state, std::string_view command_id,
                                  const QuestionAnswerInput& input);
void stop_scope(lab_state::LabState& state, std::string_view command_id, const lab_state::WireScope& scope,
                std::optional<bool> silent_exit, std::vector<lab_state::ControlBinding> work);
void resolve_native_request_approval(lab_state::LabState& state, std::string_view approval_id);
StoreResult<void> record_permission_answer_write(lab_state::LabState& state, std::string_view approval_id,
                                                 bool written);
void close_session_permissions(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                               bool settle_mcp_calls);
void end_turn_permissions(lab_state::LabState& state, std::string_view turn_id);
StoreResult<void> settle_pending_compaction(lab_state::LabState& state, std::string_view session_id,
                                            std::string_view approval_id, CompactionStatus status,
                                            std::string_view message);

}  // namespace changes

StoreResult<std::string> pause_for_shutdown(CollaborationStore& store);
// "<session>-retry-creation"; `launch_recovery_id` is the session recovery
// that this launch carries out, if any.
Applied register_coordinator_session(CollaborationStore& store, std::string_view session_id,
                                     const std::optional<std::string>& launch_recovery_id);
// More than 16 executors or one named twice: InvalidInput; one that is not
// an instance: NotFound.
Applied start_without_coordinator(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                                  const std::vector<std::string>& executor_ids, lab_state::ControlMode mode);
// "<resolution>-<instance>-prune"; the value tells whether the instance was
// removed.
StoreResult<store::CommandOutcome<bool>> prune_idle_auto_instance(CollaborationStore& store,
                                                                  std::string_view resolution_id,
                                                                  std::string_view instance_id);
// The answer text: at most 16384 bytes, passing the text check
// (InvalidInput); NotFound for an unknown question.
Applied answer_question(CollaborationStore& store, std::string_view command_id, const QuestionAnswerInput& input);
// `work` is the running and queued work that the caller collected in the
// scope.
Applied stop_scope(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                   const lab_state::WireScope& scope, std::optional<bool> silent_exit,
                   std::vector<lab_state::ControlBinding> work);
// "<approval>-resolved".
Applied resolve_native_request_approval(CollaborationStore& store, std::string_view approval_id);
// "<approval>-write-<native request>".
Applied record_permission_answer_write(CollaborationStore& store, std::string_view approval_id,
                                       std::string_view native_request, bool written);
Applied close_session_permissions(CollaborationStore& store, std::string_view session_id,
                                  std::string_view attempt_id, bool settle_mcp_calls);
Applied end_turn_permissions(CollaborationStore& store, std::string_view turn_id);
// "<approval>-context-compaction-<status>"; `session_id` is the key of the
// pending compaction (the coordinator's session).
Applied settle_pending_compaction(CollaborationStore& store, std::string_view instance_id,
                                  std::string_view session_id, std::string_view approval_id,
                                  CompactionStatus status, std::string_view message);
StoreResult<std::string> record_native_model_menu(CollaborationStore& store, std::string_view instance_id,
                                                  const lab_state::ObservedNativeModelMenu& menu);

}  // namespace korvelin::collab::commands
