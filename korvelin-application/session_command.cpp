#include "korvelin-application/session_command.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace korvelin::application {
namespace {

using namespace json::table;
namespace sc = session_command;
using json::Field;
using json::Record;

constexpr Field retry_fields[] = {field<&sc::RetryCreation::attempt>("attempt"),
                                  field<&sc::RetryCreation::runtime_version>("runtime_version")};
constexpr Record retry_form{"RetryCreation", retry_fields, json::Unknown::skip, "SessionCommand"};
constexpr Field confirm_created_fields[] = {field<&sc::ConfirmCreated::identity>("identity"),
                                            field<&sc::ConfirmCreated::attempt>("attempt"),
                                            field<&sc::ConfirmCreated::runtime_version>("runtime_version")};
constexpr Record confirm_created_form{"ConfirmCreated", confirm_created_fields, json::Unknown::skip, "SessionCommand"};
constexpr Field verify_fields[] = {field<&sc::VerifyResume::verification_id>("verification_id"),
                                   field<&sc::VerifyResume::identity>("identity"),
                                   field<&sc::VerifyResume::evidence>("evidence")};
constexpr Record verify_form{"VerifyResume", verify_fields, json::Unknown::skip, "SessionCommand"};
constexpr Field begin_resume_fields[] = {field<&sc::BeginResume::attempt>("attempt"),
                                         field<&sc::BeginResume::verification_id>("verification_id"),
                                         field<&sc::BeginResume::runtime_version>("runtime_version"),
                                         field<&sc::BeginResume::run_binding>("run_binding")};
constexpr Record begin_resume_form{"BeginResume", begin_resume_fields, json::Unknown::skip, "SessionCommand"};
constexpr Field confirm_resumed_fields[] = {field<&sc::ConfirmResumed::identity>("identity"),
                                            field<&sc::ConfirmResumed::attempt>("attempt"),
                                            field<&sc::ConfirmResumed::runtime_version>("runtime_version")};
constexpr Record confirm_resumed_form{"ConfirmResumed", confirm_resumed_fields, json::Unknown::skip, "SessionCommand"};
constexpr Field close_fields[] = {field<&sc::CloseAttempt::attempt>("attempt"),
                                  field<&sc::CloseAttempt::evidence>("evidence")};
constexpr Record close_form{"CloseAttempt", close_fields, json::Unknown::skip, "SessionCommand"};
constexpr Field interrupted_fields[] = {field<&sc::MarkInterrupted::attempt>("attempt"),
                                        field<&sc::MarkInterrupted::reason>("reason")};
constexpr Record interrupted_form{"MarkInterrupted", interrupted_fields, json::Unknown::skip, "SessionCommand"};
constexpr Field observe_fields[] = {field<&sc::Observe::attempt>("attempt"), field<&sc::Observe::category>("category"),
                                    field<&sc::Observe::detail>("detail")};
constexpr Record observe_form{"Observe", observe_fields, json::Unknown::skip, "SessionCommand"};

constexpr json::Alt command_alts[] = {
    newtype<SessionCommand, sc::Prepare, &sc::Prepare::intent>("Prepare"),
    unit<SessionCommand, sc::BeginCreation>("BeginCreation"),
    record<SessionCommand, sc::RetryCreation>("RetryCreation", retry_form),
    record<SessionCommand, sc::ConfirmCreated>("ConfirmCreated", confirm_created_form),
    record<SessionCommand, sc::VerifyResume>("VerifyResume", verify_form),
    record<SessionCommand, sc::BeginResume>("BeginResume", begin_resume_form),
    record<SessionCommand, sc::ConfirmResumed>("ConfirmResumed", confirm_resumed_form),
    record<SessionCommand, sc::CloseAttempt>("CloseAttempt", close_form),
    record<SessionCommand, sc::MarkInterrupted>("MarkInterrupted", interrupted_form),
    record<SessionCommand, sc::Observe>("Observe", observe_form),
};
constexpr json::Variant command_table{"SessionCommand", json::table::external(), command_alts};

constexpr std::string_view audit_operations[] = {
    "prepare",        "begin_creation", "retry_creation", "confirm_created",  "verify_resume",
    "begin_resume",   "confirm_resumed", "close_attempt", "mark_interrupted", "observation",
};


Result<void> require_id(std::string_view id) {
  if (!vocab::identity::check(id)) return invalid();
  return {};
}

SessionAttempt* find_attempt(SessionRecord& record, std::string_view id) {
  const auto it = std::ranges::find(record.attempts, id, &SessionAttempt::id);
  return it == record.attempts.end() ? nullptr : &*it;
}

bool has_attempt(const SessionRecord& record, std::string_view id) {
  return std::ranges::find(record.attempts, id, &SessionAttempt::id) != record.attempts.end();
}

Result<void> confirm(SessionRecord& record, const SessionIdentity& identity, std::string_view attempt_id,
                     std::string_view runtime_version, bool resumed) {
  KV_TRY_VOID(identity.check_against(record));
  SessionAttempt* attempt = find_attempt(record, attempt_id);
  if (attempt == nullptr) return fail(ApplicationError::Kind::BindingMismatch);
  const bool right_kind = resumed ? std::holds_alternative<session_attempt_kind::Resume>(attempt->kind)
                                  : std::holds_alternative<session_attempt_kind::Creation>(attempt->kind);
  if (!right_kind || attempt->runtime_version != runtime_version || attempt->state == SessionState::Planned) {
    return fail(ApplicationError::Kind::BindingMismatch);
  }
  if (resumed && !record.native_session_id) return fail(ApplicationError::Kind::SessionNotConfirmed);
  record.native_session_id = identity.native_session_id;
  if (attempt->state == SessionState::Starting) attempt->state = SessionState::Active;
  return {};
}

// Every command but Prepare, on a record that exists.
Result<void> change(SessionRecord& record, const SessionCommand& command) {
  return std::visit(
      [&](const auto& c) -> Result<void> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, sc::BeginCreation>) {
          if (record.attempts.empty()) return fail(ApplicationError::Kind::CorruptStore);
          SessionAttempt& last = record.attempts.back();
          if (!std::holds_alternative<session_attempt_kind::Creation>(last.kind) || last.state != SessionState::Planned) {
            return fail(ApplicationError::Kind::InvalidTransition);
          }
          last.state = SessionState::Starting;
          return {};
        } else if constexpr (std::is_same_v<C, sc::RetryCreation>) {
          KV_TRY_VOID(require_id(c.attempt));
          KV_TRY_VOID(session::check_text(c.runtime_version));
          if (record.native_session_id || record.intent.run_binding) return fail(ApplicationError::Kind::InvalidTransition);
          if (record.attempts.empty() || record.attempts.back().state != SessionState::Closed) {
            return fail(ApplicationError::Kind::SessionNeedsReconciliation);
          }
          if (has_attempt(record, c.attempt)) return fail(ApplicationError::Kind::IdempotencyConflict);
          record.attempts.push_back(SessionAttempt{c.attempt, session_attempt_kind::Creation{}, c.runtime_version,
                                                   SessionState::Starting, std::nullopt, std::nullopt});
          return {};
        } else if constexpr (std::is_same_v<C, sc::ConfirmCreated>) {
          return confirm(record, c.identity, c.attempt, c.runtime_version, false);
        } else if constexpr (std::is_same_v<C, sc::ConfirmResumed>) {
          return confirm(record, c.identity, c.attempt, c.runtime_version, true);
        } else if constexpr (std::is_same_v<C, sc::VerifyResume>) {
          KV_TRY_VOID(require_id(c.verification_id));
          KV_TRY_VOID(session::check_text(c.evidence));
          if (!record.native_session_id) return fail(ApplicationError::Kind::SessionNotConfirmed);
          KV_TRY_VOID(c.identity.check_against(record));
          if (std::ranges::find(record.verifications, c.verification_id, &ResumeVerification::id) !=
              record.verifications.end()) {
            return fail(ApplicationError::Kind::IdempotencyConflict);
          }
          if (record.attempts.empty()) return fail(ApplicationError::Kind::CorruptStore);
          record.verifications.push_back(
              ResumeVerification{c.verification_id, record.attempts.back().id, c.identity, c.evidence, std::nullopt});
          return {};
        } else if constexpr (std::is_same_v<C, sc::BeginResume>) {
          KV_TRY_VOID(require_id(c.attempt));
          KV_TRY_VOID(session::check_text(c.runtime_version));
          if (!record.native_session_id) return fail(ApplicationError::Kind::SessionNotConfirmed);
          if (record.attempts.empty() || record.attempts.back().state != SessionState::Closed) {
            return fail(ApplicationError::Kind::SessionNeedsReconciliation);
          }
          if (has_attempt(record, c.attempt)) return fail(ApplicationError::Kind::IdempotencyConflict);
          const auto verification = std::ranges::find(record.verifications, c.verification_id, &ResumeVerification::id);
          if (verification == record.verifications.end()) return fail(ApplicationError::Kind::NotFound);
          if (verification->after_attempt != record.attempts.back().id || verification->used_by) {
            return fail(ApplicationError::Kind::InvalidTransition);
          }
          verification->used_by = c.attempt;
          record.attempts.push_back(SessionAttempt{c.attempt, session_attempt_kind::Resume{c.verification_id},
                                                   c.runtime_version, SessionState::Starting, std::nullopt,
                                                   c.run_binding});
          return {};
        } else if constexpr (std::is_same_v<C, sc::CloseAttempt>) {
          KV_TRY_VOID(session::check_text(c.evidence));
          SessionAttempt* attempt = find_attempt(record, c.attempt);
          if (attempt == nullptr) return fail(ApplicationError::Kind::BindingMismatch);
          if (attempt->state == SessionState::Closed) return {};  // the first evidence stays
          if (attempt->state == SessionState::Planned) return fail(ApplicationError::Kind::InvalidTransition);
          attempt->state = SessionState::Closed;
          attempt->closure_evidence = c.evidence;
          return {};
        } else if constexpr (std::is_same_v<C, sc::MarkInterrupted>) {
          KV_TRY_VOID(session::check_text(c.reason));
          SessionAttempt* attempt = find_attempt(record, c.attempt);
          if (attempt == nullptr) return fail(ApplicationError::Kind::BindingMismatch);
          if (attempt->state == SessionState::Starting || attempt->state == SessionState::Active) {
            attempt->state = SessionState::Reconcile;
          }
          return {};
        } else if constexpr (std::is_same_v<C, sc::Observe>) {
          KV_TRY_VOID(session::check_text(c.category));
          KV_TRY_VOID(session::check_text(c.detail));
          if (!has_attempt(record, c.attempt)) return fail(ApplicationError::Kind::BindingMismatch);
          return {};
        } else {
          return fail(ApplicationError::Kind::VersionConflict);  // Prepare is handled before
        }
      },
      static_cast<const SessionCommand::variant&>(command));
}

// Whether the run can still take input: its highest revision is the task's
// current one, or (for a run that is bound or has not started) an
// authorization of the current revision targets it.
bool run_is_current(const domain::task::Task& task, const domain::task::Run& run, bool bound) {
  const std::uint32_t current = task.current_revision();
  if (run.covered_revision() == current) return true;
  if (!bound && run.started) return false;
  return std::ranges::any_of(task.authorizations, [&](const domain::task::Authorization& authorization) {
    const auto* target = std::get_if<domain::execution_target::ExistingRun>(&authorization.target);
    return authorization.revision == current && target != nullptr && target->run == run.id;
  });
}

}  // namespace

const json::Variant& describe(json::of<SessionCommand>) { return command_table; }

Result<std::string> SessionCommand::write_json() const {
  auto text = json::try_to_text(*this);
  if (!text) return invalid();
  return std::move(*text);
}

namespace session {

bool carries_expected_version(const SessionCommand& command) {
  return std::holds_alternative<sc::Prepare>(command) || std::holds_alternative<sc::BeginCreation>(command) ||
         std::holds_alternative<sc::RetryCreation>(command) || std::holds_alternative<sc::BeginResume>(command);
}

std::string_view audit_operation(const SessionCommand& command) { return audit_operations[command.index()]; }

Result<SessionRecord> apply_command(const std::optional<SessionRecord>& current, std::string_view session_id,
                                    std::string_view project_id, const SessionCommand& command) {
  if (const auto* prepare = std::get_if<sc::Prepare>(&command)) {
    if (current) return fail(ApplicationError::Kind::VersionConflict);
    const SessionIntent& intent = prepare->intent;
    KV_TRY_VOID(intent.validate());
    if (intent.project != project_id) return fail(ApplicationError::Kind::ProjectMismatch);
    return SessionRecord{std::string(session_id),
                         1,
                         intent,
                         std::nullopt,
                         {SessionAttempt{intent.creation_attempt, session_attempt_kind::Creation{}, intent.runtime_version,
                                         SessionState::Planned, std::nullopt, intent.run_binding}},
                         {}};
  }
  if (!current) return fail(ApplicationError::Kind::NotFound);
  SessionRecord next = *current;
  KV_TRY_VOID(change(next, command));
  // Versions live in a signed 64-bit column.
  if (next.version >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid();
  ++next.version;
  return next;
}

Result<void> check_run_binding(const RunBindingReads& reads, const SessionRecord& record, bool starts) {
  if (record.attempts.empty() || !record.attempts.back().run_binding) return {};
  const SessionAttempt& last = record.attempts.back();
  const SessionRunBinding& binding = *last.run_binding;
  KV_TRY_VOID(binding.validate());
  KV_TRY(const domain::task::Task task, reads.load_task(binding.task));
  const domain::task::Run* run = task.find_run(binding.run);
  if (run == nullptr) return fail(ApplicationError::Kind::BindingMismatch);
  if (!run->started) KV_TRY_VOID(reads.read_customization(binding.task));
  if (run->instance_id != record.intent.instance || run->dispatched_revision != binding.revision) {
    return fail(ApplicationError::Kind::BindingMismatch);
  }

  KV_TRY(const std::optional<RunSessionBinding> existing, reads.run_binding(binding.task, binding.run));
  if (existing) {
    if (!starts || existing->session_id != record.session_id ||
        std::holds_alternative<session_attempt_kind::Creation>(last.kind)) {
      return fail(ApplicationError::Kind::RunAlreadyBound);
    }
    const bool owned = std::ranges::any_of(record.attempts, [&](const SessionAttempt& attempt) {
      return attempt.id == existing->attempt_id && attempt.state == SessionState::Closed &&
             attempt.run_binding == last.run_binding;
    });
    if (!owned) return fail(ApplicationError::Kind::RunAlreadyBound);
    if (!record.native_session_id) return fail(ApplicationError::Kind::SessionNotConfirmed);
  }

  const bool current = run_is_current(task, *run, existing.has_value());
  if (!starts) return {};
  using domain::task::ControlState;
  if (task.control != ControlState::Active || task.stage == domain::task::TaskStage::Completed || !current ||
      run->exit || run->withdrawal || run->review_closed) {
    return fail(ApplicationError::Kind::DeliveryBlocked);
  }
  return {};
}

}  // namespace session
}  // namespace korvelin::application
