#include "korvelin-collaboration/task_mutations/mutation_intent_key.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::task_mutations {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;

// The requirements as a coordinator gives them: the stored form's members,
// with unknown names refused.
constexpr Field requirements_input_fields[] = {
    field<&domain::Requirements::goal>("goal"),
    field<&domain::Requirements::work_scope>("work_scope"),
    field<&domain::Requirements::deliverables>("deliverables"),
    field<&domain::Requirements::acceptance_criteria>("acceptance_criteria"),
    field<&domain::Requirements::fine_rules>("fine_rules", defaulted, omit_if_none),
};
constexpr Record requirements_input{"RequirementsInput", requirements_input_fields, Unknown::refuse};

constexpr Field revise_fields[] = {
    field<&ReviseRequest::task_id>("task_id"),
    field<&ReviseRequest::expected_version>("expected_version"),
    field<&ReviseRequest::expected_revision>("expected_revision"),
    field<&ReviseRequest::requirements>("requirements", form<requirements_input>),
    field<&ReviseRequest::reason>("reason"),
};
constexpr Record revise{"ReviseRequest", revise_fields, Unknown::refuse};

constexpr Field reopen_fields[] = {
    field<&ReopenRequest::task_id>("task_id"),
    field<&ReopenRequest::expected_version>("expected_version"),
    field<&ReopenRequest::destination>("destination"),
    field<&ReopenRequest::reason>("reason"),
};
constexpr Record reopen{"ReopenRequest", reopen_fields, Unknown::refuse};

constexpr Alt mutation_alts[] = {
    newtype<Mutation, ReopenRequest>("reopen"),
    newtype<Mutation, ReviseRequest>("revise"),
};
constexpr Variant mutation{"Mutation", adjacent("operation", "request"), mutation_alts, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ReviseRequest>) { return revise; }
const json::Record& describe(json::of<ReopenRequest>) { return reopen; }
const json::Variant& describe(json::of<Mutation>) { return mutation; }

}  // namespace korvelin::collab::task_mutations
