#include "korvelin-collaboration/tools/dispatch_records.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::tools {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field run_dispatch_input_fields[] = {
    field<&RunDispatchInput::assignment>("assignment"),
    field<&RunDispatchInput::resources>("resources"),
};
constexpr Record run_dispatch_input{"RunDispatchInput", run_dispatch_input_fields, Unknown::refuse};

constexpr Field assignment_ref_fields[] = {field<&AssignmentRef::id>("id")};
constexpr Record assignment_ref{"AssignmentRef", assignment_ref_fields, Unknown::skip};

constexpr Field dispatch_input_ref_fields[] = {
    field<&DispatchInputRef::assignment>("assignment"),
    field<&DispatchInputRef::resources>("resources"),
};
constexpr Record dispatch_input_ref{"DispatchInputRef", dispatch_input_ref_fields, Unknown::skip};

constexpr Field run_withdrawal_fields[] = {
    field<&RunWithdrawalIntent::task_id>("task_id"),
    field<&RunWithdrawalIntent::run_id>("run_id"),
    field<&RunWithdrawalIntent::expected_version>("expected_version"),
    field<&RunWithdrawalIntent::reason>("reason"),
    field<&RunWithdrawalIntent::at_ms>("at_ms"),
};
constexpr Record run_withdrawal{"RunWithdrawalIntent", run_withdrawal_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<RunDispatchInput>) { return run_dispatch_input; }
const json::Record& describe(json::of<AssignmentRef>) { return assignment_ref; }
const json::Record& describe(json::of<DispatchInputRef>) { return dispatch_input_ref; }
const json::Record& describe(json::of<RunWithdrawalIntent>) { return run_withdrawal; }

}  // namespace korvelin::collab::tools
