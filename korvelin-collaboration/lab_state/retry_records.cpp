#include "korvelin-collaboration/lab_state/retry_records.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr std::array<std::string_view, 6> phase_words{"ending",  "waiting",   "queued",
                                                      "running", "exhausted", "blocked"};
constexpr json::Words phase{"CoordinatorRetryPhase", phase_words};

// `native_attempts` may be left off a short array like the counters around
// it, while `due_ms` and `continuation_turn` must be there (null allowed):
// so arrays of 6 to 11 elements all fail on `phase`.
constexpr Field coordinator_fields[] = {
    field<&CoordinatorRetry::schema_version>("schema_version", defaulted),
    field<&CoordinatorRetry::session_id>("session_id"),
    field<&CoordinatorRetry::instance_id>("instance_id"),
    field<&CoordinatorRetry::failed_turn>("failed_turn"),
    field<&CoordinatorRetry::category>("category"),
    field<&CoordinatorRetry::attempts>("attempts"),
    field<&CoordinatorRetry::native_attempts>("native_attempts", defaulted),
    field<&CoordinatorRetry::lab_attempts>("lab_attempts", defaulted),
    field<&CoordinatorRetry::resume_attempts>("resume_attempts", defaulted),
    field<&CoordinatorRetry::unattributed_attempts>("unattributed_attempts", defaulted),
    field<&CoordinatorRetry::pi_native_retry_used>("pi_native_retry_used", defaulted),
    field<&CoordinatorRetry::phase>("phase"),
    field<&CoordinatorRetry::due_ms>("due_ms"),
    field<&CoordinatorRetry::continuation_turn>("continuation_turn"),
};
constexpr Record coordinator{"CoordinatorRetry", coordinator_fields, Unknown::skip};

// A short array may end after `attempts`, `native_attempts`, `due_ms` or
// `sent`.
constexpr Field executor_fields[] = {
    field<&ExecutorRetry::task_id>("task_id"),
    field<&ExecutorRetry::instance_id>("instance_id"),
    field<&ExecutorRetry::session_id>("session_id"),
    field<&ExecutorRetry::failed_turn>("failed_turn"),
    field<&ExecutorRetry::category>("category"),
    field<&ExecutorRetry::attempts>("attempts"),
    field<&ExecutorRetry::native_attempts>("native_attempts", defaulted),
    field<&ExecutorRetry::due_ms>("due_ms", defaulted, omit_if_none),
    field<&ExecutorRetry::sent>("sent", defaulted),
    field<&ExecutorRetry::tools_ran>("tools_ran", defaulted),
};
constexpr Record executor{"ExecutorRetry", executor_fields, Unknown::skip};

constexpr Field resume_fields[] = {
    field<&SessionResumeRetry::instance_id>("instance_id"),
    field<&SessionResumeRetry::worker>("worker"),
    field<&SessionResumeRetry::failed_attempt_id>("failed_attempt_id"),
    field<&SessionResumeRetry::attempts>("attempts"),
    field<&SessionResumeRetry::due_ms>("due_ms"),
    field<&SessionResumeRetry::started_attempt_id>("started_attempt_id"),
    field<&SessionResumeRetry::summary_only>("summary_only", defaulted),
};
constexpr Record resume{"SessionResumeRetry", resume_fields, Unknown::skip};

}  // namespace

const json::Words& describe(json::of<CoordinatorRetryPhase>) { return phase; }
const json::Record& describe(json::of<CoordinatorRetry>) { return coordinator; }
const json::Record& describe(json::of<ExecutorRetry>) { return executor; }
const json::Record& describe(json::of<SessionResumeRetry>) { return resume; }

}  // namespace korvelin::collab::lab_state
