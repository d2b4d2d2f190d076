#include "korvelin-web/service/records.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/path.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"

namespace korvelin::web::service {

using json::table::default_by;
using json::table::default_to;
using json::table::defaulted;
using json::table::field;

}  // namespace korvelin::web::service

namespace korvelin::web::service {

namespace {

std::string default_conversation_id() { return "default"; }

constexpr std::array<std::string_view, 5> phase_words{"running", "stopping", "ready_to_exit", "needs_attention",
                                                      "exiting"};
constexpr json::Words phase_table{"ServicePhase", phase_words};

constexpr json::Field binding_fields[] = {
    field<&DescendantBinding::status>("status"),
    field<&DescendantBinding::code>("code"),
};
constexpr json::Record binding_table{"DescendantBinding", binding_fields};

constexpr json::Field scope_entry_fields[] = {
    field<&ScopeEntry::project_id>("project_id"),
    field<&ScopeEntry::conversation_id>("conversation_id"),
    field<&ScopeEntry::conversation_name>("conversation_name"),
    field<&ScopeEntry::name>("name"),
    field<&ScopeEntry::workspace>("workspace"),
    field<&ScopeEntry::control>("control"),
    field<&ScopeEntry::active_turns>("active_turns"),
    field<&ScopeEntry::pending_inputs>("pending_inputs"),
    field<&ScopeEntry::retired_inputs>("retired_inputs"),
    field<&ScopeEntry::pending_tasks>("pending_tasks"),
    field<&ScopeEntry::pending_questions>("pending_questions"),
    field<&ScopeEntry::pending_approvals>("pending_approvals"),
    field<&ScopeEntry::readiness_active>("readiness_active"),
    field<&ScopeEntry::readiness_closing>("readiness_closing"),
    field<&ScopeEntry::recovery_required>("recovery_required"),
};
constexpr json::Record scope_entry_table{"ProjectActivity", scope_entry_fields};

constexpr json::Field closure_fields[] = {
    field<&ProjectClosure::project_id>("project_id"),
    field<&ProjectClosure::conversation_id>("conversation_id", default_by<&default_conversation_id>),
    field<&ProjectClosure::conversation_name>("conversation_name", defaulted),
    field<&ProjectClosure::paused>("paused"),
    field<&ProjectClosure::closure>("closure"),
    field<&ProjectClosure::error_code>("error_code"),
    field<&ProjectClosure::result_reconciliation_required>("result_reconciliation_required", defaulted),
    field<&ProjectClosure::readiness_closed>("readiness_closed", default_to<true>),
};
constexpr json::Record closure_table{"ProjectClosure", closure_fields};

constexpr json::Field shutdown_record_fields[] = {
    field<&ShutdownRecord::service_id>("service_id"),
    field<&ShutdownRecord::command_id>("command_id"),
    field<&ShutdownRecord::requested_at_ms>("requested_at_ms"),
    field<&ShutdownRecord::completed_at_ms>("completed_at_ms"),
    field<&ShutdownRecord::attempts>("attempts"),
    field<&ShutdownRecord::acknowledge_unconfirmed>("acknowledge_unconfirmed"),
    field<&ShutdownRecord::projects>("projects"),
    field<&ShutdownRecord::native_helpers_closed>("native_helpers_closed", defaulted),
};
constexpr json::Record shutdown_record_table{"ShutdownRecord", shutdown_record_fields};

constexpr json::Field shutdown_request_fields[] = {
    field<&ShutdownRequest::command_id>("command_id"),
    field<&ShutdownRequest::service_id>("service_id"),
    field<&ShutdownRequest::expected_version>("expected_version"),
    field<&ShutdownRequest::project_ids>("project_ids"),
};
constexpr json::Record shutdown_request_table{"ShutdownRequest", shutdown_request_fields, json::Unknown::refuse};

constexpr json::Field finish_request_fields[] = {
    field<&FinishRequest::service_id>("service_id"),
    field<&FinishRequest::acknowledge_unconfirmed>("acknowledge_unconfirmed"),
};
constexpr json::Record finish_request_table{"FinishRequest", finish_request_fields, json::Unknown::refuse};

constexpr json::Field retry_request_fields[] = {
    field<&RetryRequest::service_id>("service_id"),
};
constexpr json::Record retry_request_table{"RetryRequest", retry_request_fields, json::Unknown::refuse};

constexpr json::Field status_fields[] = {
    field<&ServiceStatus::service_id>("service_id"),
    field<&ServiceStatus::project_id>("project_id"),
    field<&ServiceStatus::workspace>("workspace"),
    field<&ServiceStatus::version>("version"),
    field<&ServiceStatus::phase>("phase"),
    field<&ServiceStatus::descendant_binding>("descendant_binding"),
    field<&ServiceStatus::projects>("projects"),
    field<&ServiceStatus::shutdown>("shutdown"),
    field<&ServiceStatus::last_shutdown>("last_shutdown"),
    field<&ServiceStatus::native_capture_active>("native_capture_active"),
    field<&ServiceStatus::native_closure_pending>("native_closure_pending"),
    field<&ServiceStatus::service_checks_active>("service_checks_active"),
};
constexpr json::Record status_table{"Status", status_fields};

constexpr json::Field journal_line_fields[] = {
    field<&JournalLine::at_ms>("at_ms"),
    field<&JournalLine::command_id>("command_id"),
    field<&JournalLine::event>("event"),
    field<&JournalLine::service_id>("service_id"),
};
constexpr json::Record journal_line_table{"JournalLine", journal_line_fields};

constexpr json::Field candidate_line_fields[] = {
    field<&CandidateLine::at_ms>("at_ms"),
    field<&CandidateLine::event>("event"),
    field<&CandidateLine::executable>("executable"),
    field<&CandidateLine::service_id>("service_id"),
    field<&CandidateLine::web_dir>("web_dir"),
};
constexpr json::Record candidate_line_table{"CandidateLine", candidate_line_fields};

// Request bodies and web-last-shutdown.json nest only a few levels.
constexpr json::ReadLimits kRecordLimits{.max_bytes = SIZE_MAX, .max_depth = 127};

constexpr json::Field capabilities_fields[] = {
    field<&BuildCapabilities::desktop_cors>("desktop_cors"),
    field<&BuildCapabilities::has_web_dir>("has_web_dir"),
    field<&BuildCapabilities::unified_events>("unified_events"),
};
constexpr json::Record capabilities_table{"BuildCapabilities", capabilities_fields};

constexpr json::Field build_fields[] = {
    field<&BuildInfo::backend_version>("backend_version"),
    field<&BuildInfo::capabilities>("capabilities"),
    field<&BuildInfo::schema_version>("schema_version"),
    field<&BuildInfo::service_id>("service_id"),
};
constexpr json::Record build_table{"BuildInfo", build_fields};

}  // namespace

const json::Words& describe(json::of<ServicePhase>) { return phase_table; }
const json::Record& describe(json::of<DescendantBinding>) { return binding_table; }
const json::Record& describe(json::of<ScopeEntry>) { return scope_entry_table; }
const json::Record& describe(json::of<ProjectClosure>) { return closure_table; }
const json::Record& describe(json::of<ShutdownRecord>) { return shutdown_record_table; }
const json::Record& describe(json::of<ShutdownRequest>) { return shutdown_request_table; }
const json::Record& describe(json::of<FinishRequest>) { return finish_request_table; }
const json::Record& describe(json::of<RetryRequest>) { return retry_request_table; }
const json::Record& describe(json::of<BuildCapabilities>) { return capabilities_table; }
const json::Record& describe(json::of<BuildInfo>) { return build_table; }
const json::Record& describe(json::of<ServiceStatus>) { return status_table; }
const json::Record& describe(json::of<JournalLine>) { return journal_line_table; }
const json::Record& describe(json::of<CandidateLine>) { return candidate_line_table; }

std::string_view phase_name(ServicePhase phase) { return phase_words[std::to_underlying(phase)]; }

bool all_closures_clean(const std::vector<ProjectClosure>& closures) {
  return std::ranges::all_of(closures, [](const ProjectClosure& c) {
    return c.paused && c.closure == "confirmed" && c.readiness_closed;
  });
}

namespace records {

std::expected<std::string, std::string> status_to_text(const ServiceStatus& status) {
  return json::try_to_text(status);
}

std::string shutdown_record_to_text(const ShutdownRecord& record) { return json::to_text(record); }

json::Decoded<ShutdownRecord> shutdown_record_from_text(std::string_view text) {
  return json::from_text<ShutdownRecord>(text, kRecordLimits);
}

json::Decoded<ShutdownRequest> shutdown_request_from_body(std::string_view body) {
  return json::from_body<ShutdownRequest>(body, kRecordLimits);
}

json::Decoded<FinishRequest> finish_request_from_body(std::string_view body) {
  return json::from_body<FinishRequest>(body, kRecordLimits);
}

json::Decoded<RetryRequest> retry_request_from_body(std::string_view body) {
  return json::from_body<RetryRequest>(body, kRecordLimits);
}

}  // namespace records

}  // namespace korvelin::web::service
