#include "korvelin-collaboration/dispatch_guard/dispatch_guard.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::dispatch_guard {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field plan_step_fields[] = {
    field<&PlanStepRef::plan_id>("plan_id"),
    field<&PlanStepRef::step_id>("step_id"),
};
constexpr Record plan_step{"PlanStepRef", plan_step_fields, Unknown::skip};

constexpr Field overlap_fields[] = {
    field<&ScopeOverlap::task_id>("task_id"),
    field<&ScopeOverlap::title>("title"),
    field<&ScopeOverlap::executor_id>("executor_id", defaulted, omit_if_none),
    field<&ScopeOverlap::paths>("paths"),
    field<&ScopeOverlap::pending_approval>("pending_approval", defaulted, omit_if_false),
};
constexpr Record overlap{"ScopeOverlap", overlap_fields, Unknown::skip};

// Every member may be absent: a guard written as `{}` reads back.
constexpr Field guard_fields[] = {
    field<&DispatchGuard::origin_key>("origin_key", defaulted, omit_if_none),
    field<&DispatchGuard::plan_step>("plan_step", defaulted, omit_if_none),
    field<&DispatchGuard::scope_paths>("scope_paths", defaulted, omit_if_empty),
    field<&DispatchGuard::overlaps>("overlaps", defaulted, omit_if_empty),
};
constexpr Record guard{"DispatchGuard", guard_fields, Unknown::skip};

constexpr Field key_fields[] = {
    field<&DispatchGuardKey::origin_key>("origin_key", defaulted, omit_if_none),
    field<&DispatchGuardKey::plan_step>("plan_step", defaulted, omit_if_none),
    field<&DispatchGuardKey::scope_paths>("scope_paths", defaulted, omit_if_empty),
};
constexpr Record key{"DispatchGuardKey", key_fields, Unknown::skip};

constexpr Field outcome_fields[] = {
    field<&GuardOutcome::repeat>("repeat"),
    field<&GuardOutcome::paths>("paths"),
    field<&GuardOutcome::overlaps>("overlaps"),
    field<&GuardOutcome::unscoped_active>("unscoped_active"),
    field<&GuardOutcome::active>("active"),
};
constexpr Record outcome{"GuardOutcome", outcome_fields, Unknown::skip};

}  // namespace

bool operator==(const GuardOutcome& a, const GuardOutcome& b) {
  return json::strict_equal(a.repeat, b.repeat) && a.paths == b.paths && a.overlaps == b.overlaps &&
         a.unscoped_active == b.unscoped_active && a.active == b.active;
}

const json::Record& describe(json::of<PlanStepRef>) { return plan_step; }
const json::Record& describe(json::of<ScopeOverlap>) { return overlap; }
const json::Record& describe(json::of<DispatchGuard>) { return guard; }
const json::Record& describe(json::of<DispatchGuardKey>) { return key; }
const json::Record& describe(json::of<GuardOutcome>) { return outcome; }

}  // namespace korvelin::collab::dispatch_guard
