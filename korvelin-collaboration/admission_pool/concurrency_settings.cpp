#include "korvelin-collaboration/admission_pool/concurrency_settings.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::admission_pool {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field update_fields[] = {
    field<&Update::command_id>("command_id"),
    field<&Update::expected_version>("expected_version"),
    field<&Update::limits>("limits"),
};
constexpr Record update{"Update", update_fields, Unknown::refuse};

constexpr Field saved_fields[] = {
    field<&Saved::version>("version"),
    field<&Saved::limits>("limits"),
    field<&Saved::commands>("commands", defaulted),
};
constexpr Record saved{"Saved", saved_fields, Unknown::refuse};

}  // namespace

const json::Record& describe(json::of<Update>) { return update; }
const json::Record& describe(json::of<Saved>) { return saved; }

}  // namespace korvelin::collab::admission_pool
