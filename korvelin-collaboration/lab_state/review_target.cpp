#include "korvelin-collaboration/lab_state/review_target.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;

constexpr json::Field target_fields[] = {
    field<&ReviewTarget::task_id>("task_id"),
    field<&ReviewTarget::expected_version>("expected_version"),
    field<&ReviewTarget::revision>("revision"),
    field<&ReviewTarget::submission_id>("submission_id"),
    field<&ReviewTarget::run_id>("run_id"),
    field<&ReviewTarget::goal>("goal"),
    field<&ReviewTarget::work_scope>("work_scope"),
    field<&ReviewTarget::deliverables>("deliverables"),
    field<&ReviewTarget::acceptance_criteria>("acceptance_criteria"),
};
constexpr json::Record target{"ReviewTarget", target_fields, json::Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ReviewTarget>) { return target; }

}  // namespace korvelin::collab::lab_state
