#include "korvelin-collaboration/lab_state/chat_records.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field message_fields[] = {
    field<&ChatMessage::id>("id"),
    field<&ChatMessage::sequence>("sequence"),
    field<&ChatMessage::author>("author"),
    field<&ChatMessage::instance_id>("instance_id"),
    field<&ChatMessage::task_id>("task_id"),
    field<&ChatMessage::run_id>("run_id"),
    field<&ChatMessage::kind>("kind"),
    field<&ChatMessage::text>("text"),
    field<&ChatMessage::delivery>("delivery"),
    field<&ChatMessage::turn_id>("turn_id"),
    field<&ChatMessage::recipient>("recipient"),
    field<&ChatMessage::source_outbox>("source_outbox"),
    field<&ChatMessage::target_run>("target_run"),
};
constexpr Record chat_message{"ChatMessage", message_fields, Unknown::skip};

constexpr Field context_fields[] = {
    field<&ContextReading::used_tokens>("used_tokens"),
    field<&ContextReading::window_tokens>("window_tokens"),
    // The positional form may end before the time.
    field<&ContextReading::observed_at_ms>("observed_at_ms", defaulted),
};
constexpr Record context_reading{"ContextReading", context_fields, Unknown::skip};

constexpr Field turn_fields[] = {
    field<&ChatTurn::id>("id"),
    field<&ChatTurn::instance_id>("instance_id"),
    field<&ChatTurn::session_id>("session_id"),
    field<&ChatTurn::attempt_id>("attempt_id"),
    field<&ChatTurn::role>("role"),
    field<&ChatTurn::task_id>("task_id"),
    field<&ChatTurn::run_id>("run_id"),
    field<&ChatTurn::revision>("revision"),
    field<&ChatTurn::messages>("messages"),
    field<&ChatTurn::redelivered>("redelivered", defaulted, omit_if_empty),
    field<&ChatTurn::continuation_of>("continuation_of", omit_if_none),
    field<&ChatTurn::auto_continued_by>("auto_continued_by", omit_if_none),
    field<&ChatTurn::state>("state"),
    field<&ChatTurn::native_turn_id>("native_turn_id"),
    field<&ChatTurn::summary_only>("summary_only", defaulted),
    field<&ChatTurn::last_activity_at_ms>("last_activity_at_ms"),
    field<&ChatTurn::context>("context", omit_if_none),
};
constexpr Record chat_turn{"ChatTurn", turn_fields, Unknown::skip};

constexpr Field turn_error_fields[] = {
    field<&TurnError::code>("code"),
    field<&TurnError::category>("category"),
    field<&TurnError::source>("source"),
    field<&TurnError::message>("message"),
    field<&TurnError::truncated>("truncated"),
};
constexpr Record turn_error{"TurnError", turn_error_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ChatMessage>) { return chat_message; }
const json::Record& describe(json::of<ContextReading>) { return context_reading; }
const json::Record& describe(json::of<ChatTurn>) { return chat_turn; }
const json::Record& describe(json::of<TurnError>) { return turn_error; }

}  // namespace korvelin::collab::lab_state
