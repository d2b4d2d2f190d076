#include "korvelin-application/session.hpp"

#include "korvelin-support/json/path.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/text.hpp"

#include <algorithm>
#include <set>

namespace korvelin::application {
namespace {

using namespace json::table;
namespace kind = session_attempt_kind;

constexpr json::Field run_binding_fields[] = {
    field<&SessionRunBinding::task>("task"),
    field<&SessionRunBinding::run>("run"),
    field<&SessionRunBinding::revision>("revision"),
};
constexpr json::Record run_binding_form{"SessionRunBinding", run_binding_fields};

constexpr json::Field intent_fields[] = {
    field<&SessionIntent::project>("project"),
    field<&SessionIntent::instance>("instance"),
    field<&SessionIntent::runtime>("runtime"),
    field<&SessionIntent::runtime_version>("runtime_version"),
    field<&SessionIntent::private_state_dir>("private_state_dir", with<json::path_text_codec>),
    field<&SessionIntent::creation_attempt>("creation_attempt"),
    field<&SessionIntent::run_binding>("run_binding"),
};
constexpr json::Record intent_form{"SessionIntent", intent_fields};

constexpr json::Field identity_fields[] = {
    field<&SessionIdentity::project>("project"),
    field<&SessionIdentity::session>("session"),
    field<&SessionIdentity::instance>("instance"),
    field<&SessionIdentity::runtime>("runtime"),
    field<&SessionIdentity::private_state_dir>("private_state_dir", with<json::path_text_codec>),
    field<&SessionIdentity::native_session_id>("native_session_id"),
};
constexpr json::Record identity_form{"SessionIdentity", identity_fields};

constexpr json::Field resume_fields[] = {field<&kind::Resume::verification_id>("verification_id")};
constexpr json::Record resume_form{"Resume", resume_fields, json::Unknown::skip, "SessionAttemptKind"};
constexpr json::Alt attempt_kind_alts[] = {
    unit<SessionAttemptKind, kind::Creation>("Creation"),
    record<SessionAttemptKind, kind::Resume>("Resume", resume_form),
};
constexpr json::Variant attempt_kind_table{"SessionAttemptKind", external(), attempt_kind_alts};

constexpr json::Field attempt_fields[] = {
    field<&SessionAttempt::id>("id"),
    field<&SessionAttempt::kind>("kind"),
    field<&SessionAttempt::runtime_version>("runtime_version"),
    field<&SessionAttempt::state>("state"),
    field<&SessionAttempt::closure_evidence>("closure_evidence"),
    field<&SessionAttempt::run_binding>("run_binding"),
};
constexpr json::Record attempt_form{"SessionAttempt", attempt_fields};

constexpr json::Field verification_fields[] = {
    field<&ResumeVerification::id>("id"),
    field<&ResumeVerification::after_attempt>("after_attempt"),
    field<&ResumeVerification::identity>("identity"),
    field<&ResumeVerification::evidence>("evidence"),
    field<&ResumeVerification::used_by>("used_by"),
};
constexpr json::Record verification_form{"ResumeVerification", verification_fields};

constexpr json::Field record_fields[] = {
    field<&SessionRecord::session_id>("session_id"),
    field<&SessionRecord::version>("version"),
    field<&SessionRecord::intent>("intent"),
    field<&SessionRecord::native_session_id>("native_session_id"),
    field<&SessionRecord::attempts>("attempts"),
    field<&SessionRecord::verifications>("verifications"),
};
constexpr json::Record record_form{"SessionRecord", record_fields};

bool is_id(std::string_view text) { return vocab::identity::check(text).has_value(); }
bool is_checked_text(std::string_view text) { return vocab::text::check_text(text).has_value(); }
bool is_present_checked_text(const std::optional<std::string>& text) { return text && is_checked_text(*text); }

// The path's components that take part in a comparison.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

const SessionAttempt* find_attempt(const SessionRecord& record, std::string_view id) {
  const auto it = std::ranges::find(record.attempts, id, &SessionAttempt::id);
  return it == record.attempts.end() ? nullptr : &*it;
}

bool attempts_hold(const SessionRecord& record) {
  const std::uint64_t count = record.attempts.size();
  std::set<std::string_view> seen;
  for (std::size_t k = 0; k < count; ++k) {
    const SessionAttempt& attempt = record.attempts[k];
    const bool last = k + 1 == count;
    if (!is_id(attempt.id) || !is_checked_text(attempt.runtime_version)) return false;
    if (attempt.run_binding && !attempt.run_binding->validate()) return false;
    if (!seen.insert(attempt.id).second) return false;

    if (!last) {
      if (attempt.state != SessionState::Closed || !is_present_checked_text(attempt.closure_evidence)) return false;
    } else if (attempt.state == SessionState::Active) {
      if (!record.native_session_id || attempt.closure_evidence) return false;
    } else if ((attempt.state == SessionState::Closed) != attempt.closure_evidence.has_value() ||
               (attempt.closure_evidence && !is_present_checked_text(attempt.closure_evidence))) {
      return false;
    }

    if (k > 0 && std::holds_alternative<kind::Creation>(attempt.kind)) {
      // A retried creation: only after creations, only for a session that
      // serves no run, and never again once a native session was confirmed.
      const bool after_creations = std::all_of(record.attempts.begin(), record.attempts.begin() + k, [](const auto& a) {
        return std::holds_alternative<kind::Creation>(a.kind);
      });
      if (!after_creations || record.intent.run_binding || attempt.run_binding) return false;
      if (attempt.state == SessionState::Planned) return false;
      if (attempt.state == SessionState::Starting && record.native_session_id) return false;
    }
    if (const auto* resume = std::get_if<kind::Resume>(&attempt.kind)) {
      const auto verification = std::ranges::find(record.verifications, resume->verification_id, &ResumeVerification::id);
      if (verification == record.verifications.end() || attempt.state == SessionState::Planned) return false;
      if (verification->used_by != attempt.id) return false;
      if (k == 0 || verification->after_attempt != record.attempts[k - 1].id) return false;
      if (!record.native_session_id) return false;
    }
  }
  return true;
}

bool verifications_hold(const SessionRecord& record) {
  if (!record.verifications.empty() && !record.native_session_id) return false;
  std::set<std::string_view> seen;
  for (const ResumeVerification& verification : record.verifications) {
    if (!is_id(verification.id) || !is_checked_text(verification.evidence)) return false;
    if (!verification.identity.check_against(record)) return false;
    if (!seen.insert(verification.id).second) return false;
    if (find_attempt(record, verification.after_attempt) == nullptr) return false;
    if (verification.used_by) {
      const SessionAttempt* user = find_attempt(record, *verification.used_by);
      const auto* resume = user == nullptr ? nullptr : std::get_if<kind::Resume>(&user->kind);
      if (resume == nullptr || resume->verification_id != verification.id) return false;
    }
  }
  return true;
}

bool record_holds(const SessionRecord& record, std::string_view project_id, std::string_view session_id,
                  std::uint64_t version) {
  if (!record.intent.validate() || !is_id(record.session_id)) return false;
  if (record.intent.project != project_id || record.session_id != session_id) return false;
  if (version == 0 || record.version != version) return false;
  if (record.attempts.empty()) return false;
  if (record.native_session_id && !is_id(*record.native_session_id)) return false;

  const SessionAttempt& first = record.attempts.front();
  if (first.id != record.intent.creation_attempt || !std::holds_alternative<kind::Creation>(first.kind) ||
      first.runtime_version != record.intent.runtime_version || first.run_binding != record.intent.run_binding) {
    return false;
  }
  if (record.native_session_id && first.state != SessionState::Active && first.state != SessionState::Reconcile &&
      first.state != SessionState::Closed) {
    return false;
  }
  return attempts_hold(record) && verifications_hold(record);
}

}  // namespace

const json::Record& describe(json::of<SessionRunBinding>) { return run_binding_form; }
const json::Record& describe(json::of<SessionIntent>) { return intent_form; }
const json::Record& describe(json::of<SessionIdentity>) { return identity_form; }
const json::Variant& describe(json::of<SessionAttemptKind>) { return attempt_kind_table; }
const json::Record& describe(json::of<SessionAttempt>) { return attempt_form; }
const json::Record& describe(json::of<ResumeVerification>) { return verification_form; }
const json::Record& describe(json::of<SessionRecord>) { return record_form; }

Result<void> SessionRunBinding::validate() const {
  if (!is_id(task) || !is_id(run) || revision == 0) return invalid();
  return {};
}

Result<void> SessionIntent::validate() const {
  if (!is_id(project) || !is_id(instance) || !is_id(runtime) || !is_id(creation_attempt)) return invalid();
  if (!is_checked_text(runtime_version)) return invalid();
  if (run_binding && !run_binding->validate()) return invalid();
  if (!session::valid_private_state_dir(private_state_dir)) return invalid();
  return {};
}

Result<void> SessionIdentity::check_against(const SessionRecord& record) const {
  if (!is_id(native_session_id)) return invalid();
  if (project != record.intent.project) return std::unexpected<ApplicationError>(ApplicationError::ProjectMismatch);
  if (session != record.session_id || instance != record.intent.instance || runtime != record.intent.runtime ||
      !session::same_path(private_state_dir, record.intent.private_state_dir) ||
      (record.native_session_id && native_session_id != *record.native_session_id)) {
    return std::unexpected<ApplicationError>(ApplicationError::BindingMismatch);
  }
  return {};
}

Result<std::string> SessionRecord::write_json() const {
  auto text = json::try_to_text(*this);
  if (!text) return invalid();
  return std::move(*text);
}

std::optional<SessionIdentity> SessionRecord::identity() const {
  if (!native_session_id) return std::nullopt;
  return SessionIdentity{intent.project,           session_id, intent.instance, intent.runtime,
                         intent.private_state_dir, *native_session_id};
}

namespace session {

Result<void> check_text(std::string_view text) {
  if (!is_checked_text(text)) return invalid();
  return {};
}

bool valid_private_state_dir(std::string_view path) {
  if (!path.starts_with('/') || !support::utf8::valid(path)) return false;
  return std::ranges::none_of(components(path), [](std::string_view part) { return part == ".."; });
}

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

Result<void> decode_record(const SessionRecord& record, std::string_view project_id, std::string_view session_id,
                           std::uint64_t version) {
  if (!record_holds(record, project_id, session_id, version)) {
    return std::unexpected<ApplicationError>(ApplicationError::CorruptStore);
  }
  return {};
}

}  // namespace session
}  // namespace korvelin::application
