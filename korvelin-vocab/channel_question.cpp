#include "korvelin-vocab/channel_question.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::vocab::channel_question {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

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

constexpr Field select_fields[] = {field<&Select::options>("options")};
constexpr Field input_fields[] = {field<&Input::placeholder>("placeholder")};
constexpr Field form_fields[] = {field<&Form::questions>("questions")};
constexpr Record select_form{"Select", select_fields, Unknown::skip, "ChannelQuestionInput"};
constexpr Record input_form{"Input", input_fields, Unknown::skip, "ChannelQuestionInput"};
constexpr Record form_form{"Form", form_fields, Unknown::skip, "ChannelQuestionInput"};
constexpr json::Alt input_alts[] = {
    record<ChannelQuestionInput, Select>("select", select_form),
    record<ChannelQuestionInput, Input>("input", input_form),
    record<ChannelQuestionInput, Form>("form", form_form),
};
constexpr json::Variant channel_input{"ChannelQuestionInput", internal("kind"), input_alts};

}  // namespace

const json::Record& describe(json::of<ChannelQuestionOption>) { return channel_option; }
const json::Record& describe(json::of<ChannelQuestionField>) { return channel_field; }
const json::Variant& describe(json::of<ChannelQuestionInput>) { return channel_input; }

}  // namespace korvelin::vocab::channel_question
