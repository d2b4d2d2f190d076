#include "korvelin-collaboration/rule_enforcement/rule_exception_delivery.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::rule_enforcement {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field delivery_fields[] = {
    field<&RuleExceptionDelivery::message>("message"),
    field<&RuleExceptionDelivery::finish>("finish"),
    field<&RuleExceptionDelivery::result>("result", defaulted),
};
constexpr Record delivery{"RuleExceptionDelivery", delivery_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<RuleExceptionDelivery>) { return delivery; }

}  // namespace korvelin::collab::rule_enforcement
