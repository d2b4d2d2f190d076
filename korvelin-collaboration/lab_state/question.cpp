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
namespace cq = channel_question;

constexpr std::array<std::string_view, 7> delivery_words{"pending", "saved",     "not_queued", "queued",
                                                         "written", "reconcile", "resolved"};
constexpr json::Words delivery{"NativeResponseDelivery", delivery_words};

constexpr Field channel_option_fields[] = {
    field<&ChannelQuestionOption::label>("label"),
    field<&ChannelQuestionOption::description>("description"),
};
constexpr Record channel_option{"ChannelQuestionOption", channel_option_fields, Unknown::skip};

constexpr Field channel_field_fields[] = {
    field<&ChannelQuestionField::id>("id"),
    field<&ChannelQuestionField::header>("header"),
    field<&ChannelQuestionField::question>("question"),
    field<&ChannelQuestionField::options>("options"),
    field<&ChannelQuestionField::allow_other>("allow_other"),
};
constexpr Record channel_field{"ChannelQuestionField", channel_field_fields, Unknown::skip};

constexpr Field select_fields[] = {field<&cq::Select::options>("options")};
constexpr Field input_fields[] = {field<&cq::Input::placeholder>("placeholder")};
constexpr Field form_fields[] = {field<&cq::Form::questions>("questions")};
constexpr Record select_form{"Select", select_fields, Unknown::skip, "ChannelQuestionInput"};
constexpr Record input_form{"Input", input_fields, Unknown::skip, "ChannelQuestionInput"};
constexpr Record form_form{"Form", form_fields, Unknown::skip, "ChannelQuestionInput"};
constexpr json::Alt input_alts[] = {
    record<ChannelQuestionInput, cq::Select>("select", select_form),
    record<ChannelQuestionInput, cq::Input>("input", input_form),
    record<ChannelQuestionInput, cq::Form>("form", form_form),
};
constexpr json::Variant channel_input{"ChannelQuestionInput", internal("kind"), input_alts};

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
const json::Record& describe(json::of<ChannelQuestionOption>) { return channel_option; }
const json::Record& describe(json::of<ChannelQuestionField>) { return channel_field; }
const json::Variant& describe(json::of<ChannelQuestionInput>) { return channel_input; }
const json::Record& describe(json::of<QuestionOption>) { return option; }
const json::Record& describe(json::of<NativeQuestion>) { return native; }
const json::Record& describe(json::of<QuestionAnswer>) { return answer; }
const json::Record& describe(json::of<Question>) { return question; }

}  // namespace korvelin::collab::lab_state
