#pragma once
// Execution control records: small JSON records beside the conversation
// document in `execution_control_records`, one row per kind and id, that
// keep the state of multi-step operations across a restart of the service.
// The kind alone decides the record's form. Rows are inserted or replaced,
// never deleted.
//
// Reading is strict: a stored text that does not read as the kind's form (a
// syntax error, a member of the wrong type, a missing required member,
// anything but white space after the value) is CorruptStore and the row is
// left as it is; a row that does not exist is none, not an error. Writing
// stores the form's compact text, members in declared order; a value that
// cannot be written (a text outside UTF-8) is InvalidInput and runs no
// statement. Busy or Storage for the database. No operation opens a
// transaction: inside a caller's transaction they are part of it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/independent_review/review_records.hpp"
#include "korvelin-collaboration/lab_state/current_input.hpp"
#include "korvelin-collaboration/material_comments/material_comment_records.hpp"
#include "korvelin-collaboration/rule_enforcement/rule_exception_delivery.hpp"
#include "korvelin-collaboration/scheduled_checks/scheduled_check.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-collaboration/store/stored_record.hpp"
#include "korvelin-collaboration/tools/dispatch_records.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::store {

// Every kind the program stores. The form of each record:
//   text: worker_mirror (the mirror id; the row id is the message id),
//     scheduled_check_input, independent_review_task, rule_proposal_id,
//     rule_proposal_command
//   text or null: experiment_ledger_pending
//   unsigned 64-bit integer: current_worker_version
//   list of texts: independent_review_report, independent_review_source
//   any JSON value: user_plan_rule_choice, user_task_rule_choice
//   records: run_withdrawal RunWithdrawalIntent; run_dispatch_input
//     RunDispatchInput (lightly DispatchInputRef); scheduled_check
//     ScheduledCheck; independent_review_command ReviewCommand;
//     independent_review_request IndependentReviewRequest; current_input
//     CurrentInput; rule_exception_delivery RuleExceptionDelivery;
//     independent_review_setting IndependentReviewSetting;
//     material_comment_route StoredRoute; independent_review_report_command
//     IndependentReviewReport; experiment_ledger_command LedgerCommand;
//     experiment_ledger_proposal ExperimentLedgerProposal;
//     material_comment_command CommentCommand; material_comment_thread
//     MaterialCommentThread; project_convention_adoption
//     ProjectConventionAdoption; project_convention_command ConventionReceipt
namespace control_kind {
inline constexpr std::string_view worker_mirror = "worker_mirror";
inline constexpr std::string_view scheduled_check_input = "scheduled_check_input";
inline constexpr std::string_view independent_review_task = "independent_review_task";
inline constexpr std::string_view rule_proposal_id = "rule_proposal_id";
inline constexpr std::string_view rule_proposal_command = "rule_proposal_command";
inline constexpr std::string_view run_withdrawal = "run_withdrawal";
inline constexpr std::string_view run_dispatch_input = "run_dispatch_input";
inline constexpr std::string_view scheduled_check = "scheduled_check";
inline constexpr std::string_view independent_review_command = "independent_review_command";
inline constexpr std::string_view independent_review_request = "independent_review_request";
inline constexpr std::string_view current_input = "current_input";
inline constexpr std::string_view user_plan_rule_choice = "user_plan_rule_choice";
inline constexpr std::string_view user_task_rule_choice = "user_task_rule_choice";
inline constexpr std::string_view rule_exception_delivery = "rule_exception_delivery";
inline constexpr std::string_view independent_review_setting = "independent_review_setting";
inline constexpr std::string_view material_comment_route = "material_comment_route";
inline constexpr std::string_view independent_review_report_command = "independent_review_report_command";
inline constexpr std::string_view current_worker_version = "current_worker_version";
inline constexpr std::string_view independent_review_report = "independent_review_report";
inline constexpr std::string_view independent_review_source = "independent_review_source";
inline constexpr std::string_view experiment_ledger_command = "experiment_ledger_command";
inline constexpr std::string_view experiment_ledger_pending = "experiment_ledger_pending";
inline constexpr std::string_view experiment_ledger_proposal = "experiment_ledger_proposal";
inline constexpr std::string_view material_comment_command = "material_comment_command";
inline constexpr std::string_view material_comment_thread = "material_comment_thread";
inline constexpr std::string_view project_convention_adoption = "project_convention_adoption";
inline constexpr std::string_view project_convention_command = "project_convention_command";
}  // namespace control_kind

inline constexpr std::array<std::string_view, 27> kControlKinds{
    control_kind::worker_mirror,
    control_kind::scheduled_check_input,
    control_kind::independent_review_task,
    control_kind::rule_proposal_id,
    control_kind::rule_proposal_command,
    control_kind::run_withdrawal,
    control_kind::run_dispatch_input,
    control_kind::scheduled_check,
    control_kind::independent_review_command,
    control_kind::independent_review_request,
    control_kind::current_input,
    control_kind::user_plan_rule_choice,
    control_kind::user_task_rule_choice,
    control_kind::rule_exception_delivery,
    control_kind::independent_review_setting,
    control_kind::material_comment_route,
    control_kind::independent_review_report_command,
    control_kind::current_worker_version,
    control_kind::independent_review_report,
    control_kind::independent_review_source,
    control_kind::experiment_ledger_command,
    control_kind::experiment_ledger_pending,
    control_kind::experiment_ledger_proposal,
    control_kind::material_comment_command,
    control_kind::material_comment_thread,
    control_kind::project_convention_adoption,
    control_kind::project_convention_command,
};

// The stored text of a record, or none.
StoreResult<std::optional<std::string>> read_control_record(CollaborationStore& store, std::string_view kind,
                                                            std::string_view id);
// Inserts the row or replaces its record; `text` is already checked UTF-8.
StoreResult<void> upsert_control_text(CollaborationStore& store, std::string_view kind, std::string_view id,
                                      const support::utf8::CheckedText& text);

// The record read as the form T (any record type, or a plain form:
// std::string, std::uint64_t, std::vector<std::string>, json::Value,
// std::optional<std::string>).
template <class T>
StoreResult<std::optional<T>> read_control(CollaborationStore& store, std::string_view kind, std::string_view id) {
  KV_TRY(std::optional<std::string> text, read_control_record(store, kind, id));
  if (!text) return std::optional<T>{};
  KV_TRY(T value, read_stored<T>(*text));
  return std::optional<T>{std::move(value)};
}

// The failure of a record that cannot be written (kept out of the template
// below, as `corrupt_store`).
std::unexpected<ErrorKind> unwritable_record();

// The compact text of a record, or InvalidInput when it cannot be written.
template <class T>
StoreResult<support::utf8::CheckedText> control_text(const T& value) {
  auto text = json::to_checked_text(value);
  if (!text) return unwritable_record();
  return std::move(*text);
}

template <class T>
StoreResult<void> upsert_control(CollaborationStore& store, std::string_view kind, std::string_view id,
                                 const T& value) {
  KV_TRY(const support::utf8::CheckedText text, control_text(value));
  return upsert_control_text(store, kind, id, text);
}

// The named reads and writes, each of its form; the caller passes the kind.
inline StoreResult<std::optional<std::string>> read_control_string(CollaborationStore& store, std::string_view kind,
                                                                   std::string_view id) {
  return read_control<std::string>(store, kind, id);
}
inline StoreResult<void> upsert_control_string(CollaborationStore& store, std::string_view kind, std::string_view id,
                                               std::string_view value) {
  return upsert_control(store, kind, id, std::string(value));
}
// A record `null` is present, as the null value.
inline StoreResult<std::optional<json::Value>> read_control_value(CollaborationStore& store, std::string_view kind,
                                                                  std::string_view id) {
  return read_control<json::Value>(store, kind, id);
}
inline StoreResult<void> upsert_control_value(CollaborationStore& store, std::string_view kind, std::string_view id,
                                              const json::Value& value) {
  return upsert_control(store, kind, id, value);
}
inline StoreResult<std::optional<std::uint64_t>> read_control_count(CollaborationStore& store, std::string_view kind,
                                                                    std::string_view id) {
  return read_control<std::uint64_t>(store, kind, id);
}
inline StoreResult<void> upsert_control_count(CollaborationStore& store, std::string_view kind, std::string_view id,
                                              std::uint64_t value) {
  return upsert_control(store, kind, id, value);
}
inline StoreResult<std::optional<std::vector<std::string>>> read_review_source(CollaborationStore& store,
                                                                               std::string_view kind,
                                                                               std::string_view id) {
  return read_control<std::vector<std::string>>(store, kind, id);
}

inline StoreResult<std::optional<tools::RunWithdrawalIntent>> read_run_withdrawal(CollaborationStore& store,
                                                                                  std::string_view kind,
                                                                                  std::string_view id) {
  return read_control<tools::RunWithdrawalIntent>(store, kind, id);
}
inline StoreResult<void> upsert_run_withdrawal(CollaborationStore& store, std::string_view kind, std::string_view id,
                                               const tools::RunWithdrawalIntent& value) {
  return upsert_control(store, kind, id, value);
}
inline StoreResult<std::optional<tools::RunDispatchInput>> read_run_dispatch_input(CollaborationStore& store,
                                                                                   std::string_view kind,
                                                                                   std::string_view id) {
  return read_control<tools::RunDispatchInput>(store, kind, id);
}
inline StoreResult<std::optional<tools::DispatchInputRef>> read_dispatch_input_ref(CollaborationStore& store,
                                                                                   std::string_view kind,
                                                                                   std::string_view id) {
  return read_control<tools::DispatchInputRef>(store, kind, id);
}
inline StoreResult<void> upsert_run_dispatch_input(CollaborationStore& store, std::string_view kind,
                                                   std::string_view id, const tools::RunDispatchInput& value) {
  return upsert_control(store, kind, id, value);
}
inline StoreResult<std::optional<scheduled_checks::ScheduledCheck>> read_scheduled_check(CollaborationStore& store,
                                                                                         std::string_view kind,
                                                                                         std::string_view id) {
  return read_control<scheduled_checks::ScheduledCheck>(store, kind, id);
}
inline StoreResult<std::optional<independent_review::ReviewCommand>> read_review_command(CollaborationStore& store,
                                                                                         std::string_view kind,
                                                                                         std::string_view id) {
  return read_control<independent_review::ReviewCommand>(store, kind, id);
}
inline StoreResult<void> upsert_review_command(CollaborationStore& store, std::string_view kind, std::string_view id,
                                               const independent_review::ReviewCommand& value) {
  return upsert_control(store, kind, id, value);
}
inline StoreResult<std::optional<independent_review::IndependentReviewRequest>> read_independent_review_request(
    CollaborationStore& store, std::string_view kind, std::string_view id) {
  return read_control<independent_review::IndependentReviewRequest>(store, kind, id);
}
inline StoreResult<void> upsert_review_request(CollaborationStore& store, std::string_view kind, std::string_view id,
                                               const independent_review::IndependentReviewRequest& value) {
  return upsert_control(store, kind, id, value);
}
inline StoreResult<std::optional<lab_state::CurrentInput>> read_current_input(CollaborationStore& store,
                                                                              std::string_view kind,
                                                                              std::string_view id) {
  return read_control<lab_state::CurrentInput>(store, kind, id);
}
inline StoreResult<void> upsert_current_input(CollaborationStore& store, std::string_view kind, std::string_view id,
                                              const lab_state::CurrentInput& value) {
  return upsert_control(store, kind, id, value);
}
inline StoreResult<std::optional<rule_enforcement::RuleExceptionDelivery>> read_rule_exception_delivery(
    CollaborationStore& store, std::string_view kind, std::string_view id) {
  return read_control<rule_enforcement::RuleExceptionDelivery>(store, kind, id);
}
inline StoreResult<void> upsert_rule_exception_delivery(CollaborationStore& store, std::string_view kind,
                                                        std::string_view id,
                                                        const rule_enforcement::RuleExceptionDelivery& value) {
  return upsert_control(store, kind, id, value);
}
inline StoreResult<std::optional<independent_review::IndependentReviewSetting>> read_independent_review_setting(
    CollaborationStore& store, std::string_view kind, std::string_view id) {
  return read_control<independent_review::IndependentReviewSetting>(store, kind, id);
}
inline StoreResult<std::optional<material_comments::StoredRoute>> read_comment_route(CollaborationStore& store,
                                                                                     std::string_view kind,
                                                                                     std::string_view id) {
  return read_control<material_comments::StoredRoute>(store, kind, id);
}
inline StoreResult<std::optional<independent_review::IndependentReviewReport>> read_review_report_command(
    CollaborationStore& store, std::string_view kind, std::string_view id) {
  return read_control<independent_review::IndependentReviewReport>(store, kind, id);
}
inline StoreResult<void> upsert_review_report_command(CollaborationStore& store, std::string_view kind,
                                                      std::string_view id,
                                                      const independent_review::IndependentReviewReport& value) {
  return upsert_control(store, kind, id, value);
}

// The one stable mirror id of a user message mirrored between a worker's
// view and the coordinator's ("worker_mirror", keyed by the message id).
// A message id over 512 bytes or failing the checked-text rule is
// InvalidInput, and nothing is read or written. A stored id is answered
// whatever `derive` says; one over 512 bytes or failing the rule is
// CorruptStore. Otherwise a new id is stored and answered: the message id
// followed by "-coordinator" when `derive` is true and that fits in 512
// bytes, else "worker-mirror-" and 32 random hexadecimal digits. The read
// and the write are two statements: the caller is the one writer.
StoreResult<std::string> ensure_worker_mirror(CollaborationStore& store, std::string_view message_id, bool derive);

}  // namespace korvelin::collab::store
