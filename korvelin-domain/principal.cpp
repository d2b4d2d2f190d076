#include "korvelin-domain/principal.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"

#include <nlohmann/json.hpp>

namespace korvelin::domain {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;

constexpr Field coordinator_fields[] = {field<&role::Coordinator::instance>("instance")};
constexpr Record coordinator_form{"Coordinator", coordinator_fields, Unknown::skip, "Role"};
constexpr Field instance_fields[] = {field<&role::Instance::instance>("instance")};
constexpr Record instance_form{"Instance", instance_fields, Unknown::skip, "Role"};
constexpr Field runtime_fields[] = {
    field<&role::Runtime::task>("task"),
    field<&role::Runtime::run>("run"),
    field<&role::Runtime::instance>("instance"),
};
constexpr Record runtime_form{"Runtime", runtime_fields, Unknown::skip, "Role"};
constexpr Field session_runtime_fields[] = {
    field<&role::SessionRuntime::session>("session"),
    field<&role::SessionRuntime::attempt>("attempt"),
    field<&role::SessionRuntime::instance>("instance"),
};
constexpr Record session_runtime_form{"SessionRuntime", session_runtime_fields, Unknown::skip, "Role"};
constexpr Alt role_alts[] = {
    unit<Role, role::User>("User"),
    record<Role, role::Coordinator>("Coordinator", coordinator_form),
    record<Role, role::Instance>("Instance", instance_form),
    record<Role, role::Runtime>("Runtime", runtime_form),
    record<Role, role::SessionRuntime>("SessionRuntime", session_runtime_form),
    unit<Role, role::Dispatcher>("Dispatcher"),
};
constexpr Variant role_table{"Role", external(), role_alts};

constexpr Field principal_fields[] = {
    field<&Principal::project>("project"),
    field<&Principal::subject>("subject"),
    field<&Principal::role>("role"),
};
constexpr Record principal{"Principal", principal_fields, Unknown::skip};

}  // namespace

const json::Variant& describe(json::of<Role>) { return role_table; }
const json::Record& describe(json::of<Principal>) { return principal; }

std::string_view role_name(const Role& role) { return role_alts[role.index()].word; }

json::Decoded<Principal> Principal::from_json(std::string_view text) { return json::from_text<Principal>(text); }
std::string Principal::write_json() const { return json::to_text(*this); }
json::Value Principal::to_value() const { return json::to_value(*this); }

}  // namespace korvelin::domain
