#include "korvelin-collaboration/lab_state/worker_assignment.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field worker_assignment_fields[] = {
    field<&WorkerAssignment::task_id>("task_id"),
    field<&WorkerAssignment::run_id>("run_id"),
    field<&WorkerAssignment::instance_id>("instance_id"),
    field<&WorkerAssignment::revision>("revision"),
    field<&WorkerAssignment::authorization_id>("authorization_id"),
    field<&WorkerAssignment::session_id>("session_id"),
};
constexpr Record worker_assignment{"WorkerAssignment", worker_assignment_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<WorkerAssignment>) { return worker_assignment; }

}  // namespace korvelin::collab::lab_state
