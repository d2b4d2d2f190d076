#pragma once
// Session records: the durable account of one native agent session that the
// Lab prepares for an agent instance: what it is for, the agent's own
// session id once confirmed, the attempts to create or resume it and the
// verifications that allowed each resume. A record changes only through
// session commands; `session::decode_record` holds every stored or new
// record against the invariants of that history.
//
// Records hold a path: they are written with `SessionRecord::write_json`.
// Every optional member is written as null; unknown members are skipped.
#include "korvelin-application/records.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvelin::application {

struct SessionRecord;

// The task run that a session or one of its attempts serves.
struct SessionRunBinding {
  std::string task;
  std::string run;
  std::uint32_t revision = 0;  // never 0
  bool operator==(const SessionRunBinding&) const = default;
  // `task` and `run` are identifiers, `revision` is not 0; else InvalidInput.
  Result<void> validate() const;
};
const json::Record& describe(json::of<SessionRunBinding>);

// What the session is for; set when it is prepared and never changed.
struct SessionIntent {
  std::string project;
  std::string instance;
  std::string runtime;
  std::string runtime_version;  // a checked text
  std::string private_state_dir;  // an absolute path
  std::string creation_attempt;
  std::optional<SessionRunBinding> run_binding;
  bool operator==(const SessionIntent&) const = default;
  // Ids, the version text, the run binding and the path, in this order;
  // any failure is InvalidInput.
  Result<void> validate() const;
};
const json::Record& describe(json::of<SessionIntent>);

// The identity of a native session, as a confirmation or a verification
// found it.
struct SessionIdentity {
  std::string project;
  std::string session;
  std::string instance;
  std::string runtime;
  std::string private_state_dir;
  std::string native_session_id;
  bool operator==(const SessionIdentity&) const = default;
  // InvalidInput (native id), ProjectMismatch, then BindingMismatch.
  Result<void> check_against(const SessionRecord& record) const;
};
const json::Record& describe(json::of<SessionIdentity>);

enum class SessionState : std::uint8_t { Planned, Starting, Active, Reconcile, Closed };
inline constexpr std::string_view session_state_words[] = {"Planned", "Starting", "Active", "Reconcile", "Closed"};
inline constexpr json::Words session_state_table{"SessionState", session_state_words};
constexpr const json::Words& describe(json::of<SessionState>) { return session_state_table; }

namespace session_attempt_kind {
struct Creation {
  bool operator==(const Creation&) const = default;
};
struct Resume {
  std::string verification_id;
  bool operator==(const Resume&) const = default;
};
}  // namespace session_attempt_kind

// "Creation", or {"Resume":{"verification_id":…}}.
struct SessionAttemptKind : std::variant<session_attempt_kind::Creation, session_attempt_kind::Resume> {
  using variant::variant;
};
const json::Variant& describe(json::of<SessionAttemptKind>);

struct SessionAttempt {
  std::string id;
  SessionAttemptKind kind;
  std::string runtime_version;
  SessionState state = SessionState::Planned;
  std::optional<std::string> closure_evidence;  // present exactly when Closed
  std::optional<SessionRunBinding> run_binding;
  bool operator==(const SessionAttempt&) const = default;
};
const json::Record& describe(json::of<SessionAttempt>);

struct ResumeVerification {
  std::string id;
  std::string after_attempt;  // the record's last attempt when it was recorded
  SessionIdentity identity;
  std::string evidence;
  std::optional<std::string> used_by;  // the resume attempt that consumed it
  bool operator==(const ResumeVerification&) const = default;
};
const json::Record& describe(json::of<ResumeVerification>);

struct SessionRecord {
  std::string session_id;
  std::uint64_t version = 0;
  SessionIntent intent;
  std::optional<std::string> native_session_id;
  std::vector<SessionAttempt> attempts;
  std::vector<ResumeVerification> verifications;
  bool operator==(const SessionRecord&) const = default;

  // The stored form; InvalidInput only for a path that is not UTF-8.
  Result<std::string> write_json() const;
  // The confirmed identity; none before a creation was confirmed.
  std::optional<SessionIdentity> identity() const;
};
const json::Record& describe(json::of<SessionRecord>);

namespace session {

// Not blank and no control character; else InvalidInput.
Result<void> check_text(std::string_view text);

// An absolute path: begins with "/", is UTF-8 and has no ".." component.
// Inner "." components and doubled separators pass (they are ignored when
// two paths are compared).
bool valid_private_state_dir(std::string_view path);

// Two paths equal component by component: only "/" separates, empty and
// "." components are ignored, the rest compare byte for byte.
bool same_path(std::string_view a, std::string_view b);

// Every invariant of a stored (or about to be stored) record, against the
// store's project and the row's session id and version; CorruptStore at the
// first broken rule.
Result<void> decode_record(const SessionRecord& record, std::string_view project_id, std::string_view session_id,
                           std::uint64_t version);

}  // namespace session
}  // namespace korvelin::application
