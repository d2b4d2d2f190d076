#pragma once
// The stored text of one conversation command (`lab_commands`.`request`): a
// compact JSON array of the expected document version (or null) and a
// payload. A repeated command is recognised by comparing this text byte for
// byte, so its form is a stored format: elements keep their positions (an
// absent optional element is null), nested records are written by their own
// record writers in their stored member order, and generic JSON values are
// written with their object members in ascending byte order.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-collaboration/lab_state/worker_assignment.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/json/writer.hpp"

namespace korvelin::collab::store {

using ExpectedVersion = std::optional<std::uint64_t>;

// The fourth element of a plan approval.
enum class ContextChoice : std::uint8_t { CompactContext, KeepContext };
// How far a runtime restart has come.
enum class RestartProgress : std::uint8_t {
  Scheduled, Restarting, Resumed, Deferred, Blocked, Failed, ReconciliationRequired };
enum class RestartWhen : std::uint8_t { Now, AfterTurn, Later };
// The restart of one instance at a target revision.
struct RestartTarget {
  std::uint64_t expected_instance_version = 0;
  std::uint64_t target_revision = 0;
  RestartWhen when = RestartWhen::Now;
};

namespace request_text {

// One payload element appended to `out`; false when a nested record cannot
// be written.
inline bool append(std::string& out, std::string_view text) {
  json::write_string(out, text);
  return true;
}
inline bool append(std::string& out, const char* text) { return append(out, std::string_view(text)); }
inline bool append(std::string& out, const std::string& text) { return append(out, std::string_view(text)); }
inline bool append(std::string& out, std::uint64_t number) {
  json::write_u64(out, number);
  return true;
}
inline bool append(std::string& out, std::int64_t number) {
  json::write_i64(out, number);
  return true;
}
inline bool append(std::string& out, bool flag) {
  out += flag ? "true" : "false";
  return true;
}
inline bool append(std::string& out, const json::Value& value) {
  out += json::dump(value);
  return true;
}
bool append(std::string& out, lab_state::ControlMode mode);
bool append(std::string& out, ContextChoice choice);
bool append(std::string& out, RestartProgress progress);
bool append(std::string& out, const RestartTarget& target);
inline bool append(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, texts[i]);
  }
  out += ']';
  return true;
}
// A record of its own module, written by its record writer.
template <class T>
  requires requires(const T& record) { json::try_to_text(record); }
bool append(std::string& out, const T& record) {
  auto text = json::try_to_text(record);
  if (!text) return false;
  out += *text;
  return true;
}
template <class T>
bool append(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "null";
    return true;
  }
  return append(out, *value);
}

// The failure of a request whose nested record cannot be written.
StoreResult<std::string> unwritable();

inline void append_version(std::string& out, ExpectedVersion expected) {
  if (expected) {
    json::write_u64(out, *expected);
  } else {
    out += "null";
  }
}

// [expected, payload] with the payload one value.
template <class P>
StoreResult<std::string> single(ExpectedVersion expected, const P& payload) {
  std::string out = "[";
  append_version(out, expected);
  out += ',';
  if (!append(out, payload)) return unwritable();
  out += ']';
  return out;
}

// "[" elements joined by "," "]"; false when one cannot be written.
template <class... Es>
bool append_elements(std::string& out, const Es&... elements) {
  out += '[';
  bool written = true;
  std::size_t index = 0;
  auto element = [&](const auto& value) {
    if (index++ > 0) out += ',';
    written = written && append(out, value);
  };
  (element(elements), ...);
  out += ']';
  return written;
}

// [expected, [elements...]].
template <class... Es>
StoreResult<std::string> array(ExpectedVersion expected, const Es&... elements) {
  std::string out = "[";
  append_version(out, expected);
  out += ',';
  if (!append_elements(out, elements...)) return unwritable();
  out += ']';
  return out;
}

// [elements...] without an expected version: the texts of the other
// journals and keys.
template <class... Es>
StoreResult<std::string> plain_array(const Es&... elements) {
  std::string out;
  if (!append_elements(out, elements...)) return unwritable();
  return out;
}

}  // namespace request_text

// One writer per payload shape. A failure can only come from a nested
// record's writer and is InvalidInput.
struct CommandRequest {
  static StoreResult<std::string> write_with_text(ExpectedVersion expected, std::string_view text) {
    return request_text::single(expected, text);
  }
  static StoreResult<std::string> write_kind_and_id(ExpectedVersion expected, std::string_view kind,
                                                    std::string_view id) {
    return request_text::array(expected, kind, id);
  }
  static StoreResult<std::string> write_kind_and_two_texts(ExpectedVersion expected, std::string_view kind,
                                                           std::string_view first, std::string_view second) {
    return request_text::array(expected, kind, first, second);
  }
  static StoreResult<std::string> write_kind_and_number(ExpectedVersion expected, std::string_view kind,
                                                        std::uint64_t number) {
    return request_text::array(expected, kind, number);
  }
  static StoreResult<std::string> write_kind_and_flag(ExpectedVersion expected, std::string_view kind, bool flag) {
    return request_text::array(expected, kind, flag);
  }
  static StoreResult<std::string> write_kind_id_flag(ExpectedVersion expected, std::string_view kind,
                                                     std::string_view id, bool flag) {
    return request_text::array(expected, kind, id, flag);
  }
  static StoreResult<std::string> write_plan_approval(ExpectedVersion expected, std::string_view kind,
                                                      std::string_view id, bool approved, ContextChoice context) {
    return request_text::array(expected, kind, id, approved, context);
  }
  static StoreResult<std::string> write_answer(ExpectedVersion expected, std::string_view kind,
                                               std::string_view question_id, std::string_view answer,
                                               const std::optional<std::string>& extra) {
    return request_text::array(expected, kind, question_id, answer, extra);
  }
  static StoreResult<std::string> write_native_answer(ExpectedVersion expected, std::string_view kind,
                                                      std::string_view question_id,
                                                      const std::optional<std::string>& answer,
                                                      const std::optional<std::string>& extra) {
    return request_text::array(expected, kind, question_id, answer, extra);
  }
  // A small count of 0 to 255, or none.
  static StoreResult<std::string> write_setting(ExpectedVersion expected, std::string_view kind,
                                                std::optional<std::uint8_t> value) {
    const std::optional<std::uint64_t> number =
        value ? std::optional<std::uint64_t>(*value) : std::nullopt;
    return request_text::array(expected, kind, number);
  }
  static StoreResult<std::string> write_with_control_mode(ExpectedVersion expected, std::string_view coordinator,
                                                          const std::vector<std::string>& members,
                                                          lab_state::ControlMode mode) {
    return request_text::array(expected, coordinator, members, mode);
  }
  static StoreResult<std::string> write_with_restart_progress(ExpectedVersion expected, std::string_view first,
                                                              std::string_view second, RestartProgress progress) {
    return request_text::array(expected, first, second, progress);
  }
  static StoreResult<std::string> write_restart_instance(ExpectedVersion expected, std::string_view kind,
                                                         std::string_view instance_id, const RestartTarget& target) {
    return request_text::array(expected, kind, instance_id, target);
  }
  // [kind, record]: approval domains, a scheduled check request.
  template <class R>
  static StoreResult<std::string> write_kind_and_record(ExpectedVersion expected, std::string_view kind,
                                                        const R& record) {
    return request_text::array(expected, kind, record);
  }
  // [kind, text, references] and [kind, text, references, binding].
  template <class... Rs>
  static StoreResult<std::string> write_text_and_records(ExpectedVersion expected, std::string_view kind,
                                                         std::string_view text, const Rs&... records) {
    return request_text::array(expected, kind, text, records...);
  }
  // A payload that is one record: a recovery request, a handoff
  // confirmation, a question, an agent instance.
  template <class R>
  static StoreResult<std::string> write_with_record(ExpectedVersion expected, const R& record) {
    return request_text::single(expected, record);
  }
  // [id, approved, result]: a rule exception decision with its result.
  static StoreResult<std::string> write_decision_with_result(ExpectedVersion expected, std::string_view approval_id,
                                                             bool approved, const json::Value& result) {
    return request_text::array(expected, approval_id, approved, result);
  }
  // [kind, id, first, second]: the recovery confirmation
  // ["recover", session id, process stopped, effects checked].
  static StoreResult<std::string> write_kind_id_two_flags(ExpectedVersion expected, std::string_view kind,
                                                          std::string_view id, bool first, bool second) {
    return request_text::array(expected, kind, id, first, second);
  }
  // [session id, failed attempt id, started attempt id, assignment or null]:
  // the start of a session's resume retry.
  static StoreResult<std::string> write_resume_retry_start(ExpectedVersion expected, std::string_view session_id,
                                                           std::string_view failed_attempt_id,
                                                           std::string_view started_attempt_id,
                                                           const std::optional<lab_state::WorkerAssignment>& worker) {
    return request_text::array(expected, session_id, failed_attempt_id, started_attempt_id, worker);
  }
  // [input delivery not confirmed, summary length in bytes or null, kept
  // summary text or null]: a coordinator turn's summary.
  static StoreResult<std::string> write_turn_summary(ExpectedVersion expected, bool delivery_unconfirmed,
                                                     std::optional<std::uint64_t> length,
                                                     const std::optional<std::string>& text) {
    return request_text::array(expected, delivery_unconfirmed, length, text);
  }
  // A typed request first turned into a generic JSON value.
  static StoreResult<std::string> write_with_value(ExpectedVersion expected, const json::Value& value) {
    return request_text::single(expected, value);
  }
};

enum class ReplayOutcome : std::uint8_t { NotApplied, Replayed };

// Whether the command `command_id` was applied before with this very
// request: the stored text is compared byte for byte with the one `write`
// gives (it is never parsed). Kinds: InvalidInput (the id: over 512 bytes,
// empty, blank or with a control character; or a request that cannot be
// written), IdempotencyConflict (another request under the id), Busy,
// Storage.
StoreResult<ReplayOutcome> replay_check(CollaborationStore& store, std::string_view command_id,
                                        const std::function<StoreResult<std::string>()>& write);

}  // namespace korvelin::collab::store
