#include "korvelin-application/command_result.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::application {
namespace {

using namespace json::table;

constexpr json::Field command_result_fields[] = {
    field<&CommandResult::version>("version"),
    field<&CommandResult::fact>("fact"),  // absent or null: none
    field<&CommandResult::outbox_ids>("outbox_ids"),
};
constexpr json::Record command_result{"CommandResult", command_result_fields, json::Unknown::skip};

}  // namespace

const json::Record& describe(json::of<CommandResult>) { return command_result; }

}  // namespace korvelin::application
