#include "korvelin-application/plan_command.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::application {
namespace {

using namespace json::table;
namespace pc = plan_command;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field create_fields[] = {field<&pc::Create::template_ref>("template_ref"),
                                   field<&pc::Create::definition>("definition"),
                                   field<&pc::Create::role_bindings>("role_bindings")};
constexpr Record create_form{"Create", create_fields, Unknown::skip, "PlanCommand"};
constexpr Field update_fields[] = {field<&pc::Update::definition>("definition"),
                                   field<&pc::Update::role_bindings>("role_bindings")};
constexpr Record update_form{"Update", update_fields, Unknown::skip, "PlanCommand"};
constexpr Field materialize_fields[] = {field<&pc::Materialize::coordinator>("coordinator"),
                                        field<&pc::Materialize::tasks>("tasks")};
constexpr Record materialize_form{"Materialize", materialize_fields, Unknown::skip, "PlanCommand"};
constexpr Field with_rules_fields[] = {field<&pc::MaterializeWithRules::coordinator>("coordinator"),
                                       field<&pc::MaterializeWithRules::tasks>("tasks"),
                                       field<&pc::MaterializeWithRules::rule_refs>("rule_refs")};
constexpr Record with_rules_form{"MaterializeWithRules", with_rules_fields, Unknown::skip, "PlanCommand"};

constexpr json::Alt command_alts[] = {
    record<PlanCommand, pc::Create>("Create", create_form),
    record<PlanCommand, pc::Update>("Update", update_form),
    record<PlanCommand, pc::Materialize>("Materialize", materialize_form),
    record<PlanCommand, pc::MaterializeWithRules>("MaterializeWithRules", with_rules_form),
};
constexpr json::Variant command_table{"PlanCommand", external(), command_alts};

}  // namespace

const json::Variant& describe(json::of<PlanCommand>) { return command_table; }

}  // namespace korvelin::application
