#include "korvelin-collaboration/registry/project_registration.hpp"

#include "korvelin-support/json/path.hpp"
#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::registry {
namespace {

using namespace json::table;
using json::path_text_codec;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field project_registration_fields[] = {
    field<&ProjectRegistration::project_id>("project_id"),
    field<&ProjectRegistration::name>("name"),
    field<&ProjectRegistration::workspace>("workspace", with<path_text_codec>),
    field<&ProjectRegistration::private_state>("private_state", with<path_text_codec>),
};
constexpr Record project_registration{"ProjectRegistration", project_registration_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ProjectRegistration>) { return project_registration; }

}  // namespace korvelin::collab::registry
