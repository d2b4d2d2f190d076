#include "korvelin-collaboration/lab_state/session_recovery.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr std::array<std::string_view, 3> action_words{"resume_original", "confirm_ended",
                                                       "new_coordinator_session"};
constexpr json::Words action{"SessionRecoveryAction", action_words};

constexpr Field request_fields[] = {
    field<&SessionRecoveryRequest::session_id>("session_id"),
    field<&SessionRecoveryRequest::action>("action"),
    field<&SessionRecoveryRequest::process_stopped>("process_stopped"),
    field<&SessionRecoveryRequest::effects_checked>("effects_checked"),
    field<&SessionRecoveryRequest::reason>("reason"),
};
constexpr Record request{"SessionRecoveryRequest", request_fields, Unknown::skip};

constexpr Field record_fields[] = {
    field<&SessionRecoveryRecord::request>("request"),
    field<&SessionRecoveryRecord::instance_id>("instance_id"),
    field<&SessionRecoveryRecord::attempt_id>("attempt_id"),
    field<&SessionRecoveryRecord::turns>("turns"),
    field<&SessionRecoveryRecord::worker>("worker"),
    field<&SessionRecoveryRecord::replacement_session_id>("replacement_session_id"),
    field<&SessionRecoveryRecord::handoff>("handoff"),
    field<&SessionRecoveryRecord::notify_coordinator>("notify_coordinator", defaulted, omit_if_false),
};
constexpr Record recovery_record{"SessionRecoveryRecord", record_fields, Unknown::skip};

constexpr Field confirmation_fields[] = {
    field<&RecoveryConfirmation::session_id>("session_id"),
    field<&RecoveryConfirmation::attempt_id>("attempt_id"),
    field<&RecoveryConfirmation::turns>("turns"),
};
constexpr Record confirmation{"RecoveryConfirmation", confirmation_fields, Unknown::skip};

constexpr Field startup_fields[] = {
    field<&SessionStartupFailure::attempt_id>("attempt_id"),
    field<&SessionStartupFailure::code>("code"),
    field<&SessionStartupFailure::error>("error", defaulted, omit_if_none),
};
constexpr Record startup{"SessionStartupFailure", startup_fields, Unknown::skip};

constexpr Field parked_fields[] = {
    field<&ParkedSession::worker>("worker"),
    field<&ParkedSession::attempt_id>("attempt_id"),
    field<&ParkedSession::parked_at_ms>("parked_at_ms"),
};
constexpr Record parked{"ParkedSession", parked_fields, Unknown::skip};

constexpr Field compaction_fields[] = {
    field<&PendingContextCompaction::approval_id>("approval_id"),
    field<&PendingContextCompaction::session_id>("session_id"),
    field<&PendingContextCompaction::requested_at_ms>("requested_at_ms"),
};
constexpr Record compaction{"PendingContextCompaction", compaction_fields, Unknown::skip};

}  // namespace

const json::Words& describe(json::of<SessionRecoveryAction>) { return action; }
const json::Record& describe(json::of<SessionRecoveryRequest>) { return request; }
const json::Record& describe(json::of<SessionRecoveryRecord>) { return recovery_record; }
const json::Record& describe(json::of<RecoveryConfirmation>) { return confirmation; }
const json::Record& describe(json::of<SessionStartupFailure>) { return startup; }
const json::Record& describe(json::of<ParkedSession>) { return parked; }
const json::Record& describe(json::of<PendingContextCompaction>) { return compaction; }

}  // namespace korvelin::collab::lab_state
