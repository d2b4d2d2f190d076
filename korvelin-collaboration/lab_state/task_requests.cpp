#include "korvelin-collaboration/lab_state/task_requests.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;

constexpr Field dispatch_request_fields[] = {
    field<&TaskDispatchRequest::task_id>("task_id"),
    field<&TaskDispatchRequest::expected_version>("expected_version"),
    field<&TaskDispatchRequest::revision>("revision"),
    field<&TaskDispatchRequest::instance_id>("instance_id"),
    field<&TaskDispatchRequest::reason>("reason"),
};
constexpr Record task_dispatch_request{"TaskDispatchRequest", dispatch_request_fields, Unknown::refuse};

constexpr Field revision_request_fields[] = {
    field<&TaskRevisionRequest::task_id>("task_id"),
    field<&TaskRevisionRequest::expected_version>("expected_version"),
    field<&TaskRevisionRequest::revision>("revision"),
    field<&TaskRevisionRequest::run_id>("run_id"),
    field<&TaskRevisionRequest::reason>("reason"),
};
constexpr Record task_revision_request{"TaskRevisionRequest", revision_request_fields, Unknown::refuse};

constexpr Field receipt_fields[] = {
    field<&DispatchReceipt::task_id>("task_id"),
    field<&DispatchReceipt::run_id>("run_id"),
    field<&DispatchReceipt::revision>("revision"),
    field<&DispatchReceipt::version>("version"),
};
constexpr Record dispatch_receipt{"DispatchReceipt", receipt_fields, Unknown::skip};

constexpr Field run_scope_fields[] = {
    field<&wire_scope::Run::task_id>("task_id"),
    field<&wire_scope::Run::run_id>("run_id"),
};
constexpr Record run_scope{"Run", run_scope_fields, Unknown::skip, "WireScope"};
constexpr Alt wire_scope_alts[] = {
    unit<WireScope, wire_scope::Project>("project", Unknown::skip),
    unit<WireScope, wire_scope::Coordinator>("coordinator", Unknown::skip),
    record<WireScope, wire_scope::Run>("run", run_scope),
};
constexpr Variant wire_scope_table{"WireScope", internal("kind"), wire_scope_alts};

}  // namespace

const json::Record& describe(json::of<TaskDispatchRequest>) { return task_dispatch_request; }
const json::Record& describe(json::of<TaskRevisionRequest>) { return task_revision_request; }
const json::Record& describe(json::of<DispatchReceipt>) { return dispatch_receipt; }
const json::Variant& describe(json::of<WireScope>) { return wire_scope_table; }

}  // namespace korvelin::collab::lab_state
