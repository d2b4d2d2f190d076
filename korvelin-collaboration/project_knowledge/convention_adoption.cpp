#include "korvelin-collaboration/project_knowledge/convention_adoption.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::project_knowledge {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field adoption_fields[] = {
    field<&ProjectConventionAdoption::material>("material"),
    field<&ProjectConventionAdoption::title>("title"),
    field<&ProjectConventionAdoption::adopted_by>("adopted_by"),
    field<&ProjectConventionAdoption::adopted_at_ms>("adopted_at_ms"),
    field<&ProjectConventionAdoption::source_turn_id>("source_turn_id"),
    field<&ProjectConventionAdoption::shared_source>("shared_source"),
    field<&ProjectConventionAdoption::change_note>("change_note"),
};
constexpr Record adoption{"ProjectConventionAdoption", adoption_fields, Unknown::skip};

constexpr Field receipt_fields[] = {
    field<&ConventionReceipt::request>("request"),
    field<&ConventionReceipt::adoption>("adoption"),
};
constexpr Record receipt{"ConventionReceipt", receipt_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ProjectConventionAdoption>) { return adoption; }
const json::Record& describe(json::of<ConventionReceipt>) { return receipt; }

}  // namespace korvelin::collab::project_knowledge
