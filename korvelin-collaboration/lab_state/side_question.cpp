#include "korvelin-collaboration/lab_state/side_question.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;

constexpr std::array<std::string_view, 3> status_words{"asking", "answered", "error"};
constexpr json::Words status{"SideQuestionStatus", status_words};

constexpr json::Field exchange_fields[] = {
    field<&SideQuestionExchange::id>("id"),
    field<&SideQuestionExchange::command_id>("command_id"),
    field<&SideQuestionExchange::question>("question"),
    field<&SideQuestionExchange::answer>("answer"),
    field<&SideQuestionExchange::status>("status"),
    field<&SideQuestionExchange::error>("error"),
    field<&SideQuestionExchange::asked_at_ms>("asked_at_ms"),
    field<&SideQuestionExchange::answered_at_ms>("answered_at_ms"),
    field<&SideQuestionExchange::session_id>("session_id", omit_if_none),
    field<&SideQuestionExchange::turn_id>("turn_id", omit_if_none),
};
constexpr json::Record exchange{"SideQuestionExchange", exchange_fields, json::Unknown::skip};

}  // namespace

const json::Words& describe(json::of<SideQuestionStatus>) { return status; }
const json::Record& describe(json::of<SideQuestionExchange>) { return exchange; }

}  // namespace korvelin::collab::lab_state
