#include "korvelin-collaboration/lab_state/question.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr std::array<std::string_view, 7> delivery_words{"pending", "saved",     "not_queued", "queued",
                                                         "written", "reconcile", "resolved"};
constexpr json::Words delivery{"NativeResponseDelivery", delivery_words};

constexpr Field option_fields[] = {
    field<&QuestionOption::label>("label"),
    field<&QuestionOption::description>("description", defaulted, omit_if_none),
};
constexpr Record option{"QuestionOption", option_fields, Unknown::refuse};

constexpr Field native_fields[] = {
    field<&NativeQuestion::binding>("binding"),
    field<&NativeQuestion::request_id>("request_id"),
    field<&NativeQuestion::input>("input"),
    field<&NativeQuestion::response_delivery>("response_delivery"),
    field<&NativeQuestion::cancelled>("cancelled"),
};
constexpr Record native{"NativeQuestion", native_fields, Unknown::skip};

constexpr Field answer_fields[] = {
    field<&QuestionAnswer::command_id>("command_id"),
    field<&QuestionAnswer::text>("text"),
    field<&QuestionAnswer::answered_by>("answered_by"),
    field<&QuestionAnswer::answered_at_ms>("answered_at_ms"),
    field<&QuestionAnswer::effective>("effective"),
};
constexpr Record answer{"QuestionAnswer", answer_fields, Unknown::skip};

// The positional form needs the first nine elements (through
// `answered_by`); the rest may be left off the end.
constexpr Field question_fields[] = {
    field<&Question::id>("id"),
    field<&Question::task_id>("task_id"),
    field<&Question::run_id>("run_id"),
    field<&Question::instance_id>("instance_id"),
    field<&Question::question>("question"),
    field<&Question::options>("options", defaulted, omit_if_empty),
    field<&Question::allow_custom>("allow_custom", default_to<true>),
    field<&Question::answer>("answer"),
    field<&Question::answered_by>("answered_by"),
    field<&Question::revision>("revision", defaulted),
    field<&Question::dependent_work>("dependent_work", defaulted),
    field<&Question::answers>("answers", defaulted),
    field<&Question::closed_reason>("closed_reason", defaulted),
    field<&Question::native>("native", defaulted, omit_if_none),
};
constexpr Record question{"Question", question_fields, Unknown::skip};

}  // namespace

const json::Words& describe(json::of<NativeResponseDelivery>) { return delivery; }
const json::Record& describe(json::of<QuestionOption>) { return option; }
const json::Record& describe(json::of<NativeQuestion>) { return native; }
const json::Record& describe(json::of<QuestionAnswer>) { return answer; }
const json::Record& describe(json::of<Question>) { return question; }

}  // namespace korvelin::collab::lab_state
