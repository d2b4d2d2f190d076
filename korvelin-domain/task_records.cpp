#include "korvelin-domain/task_records.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::domain {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;
namespace fk = fact_kind;
namespace et = execution_target;
namespace cmd = command;

bool is_completed(const void* member) {
  return *static_cast<const CompletionState*>(member) == CompletionState::completed;
}
consteval Field outcome_field() {
  Field f = field<&Submission::outcome>("outcome", default_to<CompletionState::completed>);
  f.omit = &is_completed;
  return f;
}

constexpr Field requirements_fields[] = {
    field<&Requirements::goal>("goal"),
    field<&Requirements::work_scope>("work_scope"),
    field<&Requirements::deliverables>("deliverables"),
    field<&Requirements::acceptance_criteria>("acceptance_criteria"),
    field<&Requirements::fine_rules>("fine_rules", defaulted, omit_if_none),  // never written as null
};
constexpr Record requirements{"Requirements", requirements_fields, Unknown::skip};

constexpr Field assessment_fields[] = {
    field<&Assessment::criterion_index>("criterion_index"),
    field<&Assessment::verdict>("verdict"),
    field<&Assessment::evidence>("evidence"),
};
constexpr Record assessment{"Assessment", assessment_fields, Unknown::skip};

constexpr Field review_fields[] = {
    field<&Review::id>("id"),
    field<&Review::submission_id>("submission_id"),
    field<&Review::revision>("revision"),
    field<&Review::outcome>("outcome"),
    field<&Review::rationale>("rationale"),
    field<&Review::assessments>("assessments"),
};
constexpr Record review{"Review", review_fields, Unknown::skip};

constexpr Field submission_fields[] = {
    field<&Submission::id>("id"),
    field<&Submission::summary>("summary"),
    field<&Submission::artifacts>("artifacts"),
    field<&Submission::checks>("checks"),
    field<&Submission::remaining_work>("remaining_work"),
    outcome_field(),
};
constexpr Record submission{"Submission", submission_fields, Unknown::skip};

constexpr Field adoption_fields[] = {field<&fk::Adoption::authorization>("authorization")};
constexpr Record adoption_form{"Adoption", adoption_fields, Unknown::skip, "FactKind"};
constexpr Field observation_fields[] = {
    field<&fk::Observation::category>("category"),
    field<&fk::Observation::detail>("detail"),
};
constexpr Record observation_form{"Observation", observation_fields, Unknown::skip, "FactKind"};
constexpr Alt fact_kind_alts[] = {
    unit<FactKind, fk::Delivery>("Delivery"),
    unit<FactKind, fk::Started>("Started"),
    record<FactKind, fk::Adoption>("Adoption", adoption_form),
    newtype<FactKind, fk::Exited, &fk::Exited::outcome>("Exited"),
    newtype<FactKind, fk::Submitted, &fk::Submitted::submission>("Submitted"),
    record<FactKind, fk::Observation>("Observation", observation_form),
};
constexpr Variant fact_kind_table{"FactKind", external(), fact_kind_alts};

constexpr Field fact_fields[] = {
    field<&Fact::run_id>("run_id"),
    field<&Fact::revision>("revision"),
    field<&Fact::instance_id>("instance_id"),
    field<&Fact::kind>("kind"),
};
constexpr Record fact{"Fact", fact_fields, Unknown::skip};

constexpr Alt target_alts[] = {
    unit<ExecutionTarget, et::NewRun>("NewRun"),
    newtype<ExecutionTarget, et::ExistingRun, &et::ExistingRun::run>("ExistingRun"),
};
constexpr Variant target_table{"AuthorizationTarget", external(), target_alts};

// Command variants: unknown members are skipped in every one.
constexpr Field create_fields[] = {
    field<&cmd::Create::coordinator>("coordinator"),
    field<&cmd::Create::requirements>("requirements"),
};
constexpr Record create_form{"Create", create_fields, Unknown::skip, "Command"};
constexpr Field authorize_fields[] = {
    field<&cmd::Authorize::authorization>("authorization"),
    field<&cmd::Authorize::revision>("revision"),
    field<&cmd::Authorize::instance>("instance"),
    field<&cmd::Authorize::target>("target"),
};
constexpr Record authorize_form{"Authorize", authorize_fields, Unknown::skip, "Command"};
constexpr Field dispatch_fields[] = {
    field<&cmd::Dispatch::run>("run"),
    field<&cmd::Dispatch::authorization>("authorization"),
    field<&cmd::Dispatch::retry>("retry"),
};
constexpr Record dispatch_form{"Dispatch", dispatch_fields, Unknown::skip, "Command"};
constexpr Field revoke_fields[] = {
    field<&cmd::RevokeAuthorization::authorization>("authorization"),
    field<&cmd::RevokeAuthorization::command_id>("command_id"),
    field<&cmd::RevokeAuthorization::reason>("reason"),
};
constexpr Record revoke_form{"RevokeAuthorization", revoke_fields, Unknown::skip, "Command"};
constexpr Field revise_fields[] = {
    field<&cmd::Revise::revision>("revision"),
    field<&cmd::Revise::requirements>("requirements"),
    field<&cmd::Revise::reason>("reason"),
};
constexpr Record revise_form{"Revise", revise_fields, Unknown::skip, "Command"};
constexpr Field pause_fields[] = {field<&cmd::Pause::reason>("reason")};
constexpr Record pause_form{"Pause", pause_fields, Unknown::skip, "Command"};
constexpr Field cancel_fields[] = {field<&cmd::Cancel::reason>("reason")};
constexpr Record cancel_form{"Cancel", cancel_fields, Unknown::skip, "Command"};
constexpr Field reopen_fields[] = {
    field<&cmd::Reopen::destination>("destination"),
    field<&cmd::Reopen::reason>("reason"),
};
constexpr Record reopen_form{"Reopen", reopen_fields, Unknown::skip, "Command"};
constexpr Field reopen_bound_fields[] = {
    field<&cmd::ReopenBound::destination>("destination"),
    field<&cmd::ReopenBound::reason>("reason"),
    field<&cmd::ReopenBound::command_id>("command_id"),
    field<&cmd::ReopenBound::coordinator>("coordinator"),
};
constexpr Record reopen_bound_form{"ReopenBound", reopen_bound_fields, Unknown::skip, "Command"};
constexpr Field handoff_fields[] = {
    field<&cmd::Handoff::command_id>("command_id"),
    field<&cmd::Handoff::coordinator>("coordinator"),
    field<&cmd::Handoff::reason>("reason"),
};
constexpr Record handoff_form{"Handoff", handoff_fields, Unknown::skip, "Command"};
constexpr Field rebind_fields[] = {
    field<&cmd::RebindCoordinator::command_id>("command_id"),
    field<&cmd::RebindCoordinator::coordinator>("coordinator"),
    field<&cmd::RebindCoordinator::reason>("reason"),
};
constexpr Record rebind_form{"RebindCoordinator", rebind_fields, Unknown::skip, "Command"};
constexpr Field withdraw_fields[] = {
    field<&cmd::WithdrawRun::run>("run"),
    field<&cmd::WithdrawRun::command_id>("command_id"),
    field<&cmd::WithdrawRun::reason>("reason"),
    field<&cmd::WithdrawRun::at_ms>("at_ms"),
};
constexpr Record withdraw_form{"WithdrawRun", withdraw_fields, Unknown::skip, "Command"};
constexpr Field reconcile_fields[] = {field<&cmd::ReconcileFact::inbox_id>("inbox_id")};
constexpr Record reconcile_form{"ReconcileFact", reconcile_fields, Unknown::skip, "Command"};

constexpr Alt command_alts[] = {
    record<Command, cmd::Create>("Create", create_form),
    record<Command, cmd::Authorize>("Authorize", authorize_form),
    record<Command, cmd::Dispatch>("Dispatch", dispatch_form),
    record<Command, cmd::RevokeAuthorization>("RevokeAuthorization", revoke_form),
    record<Command, cmd::Revise>("Revise", revise_form),
    record<Command, cmd::Pause>("Pause", pause_form),
    unit<Command, cmd::Resume>("Resume"),
    record<Command, cmd::Cancel>("Cancel", cancel_form),
    newtype<Command, Review>("Review"),
    record<Command, cmd::Reopen>("Reopen", reopen_form),
    record<Command, cmd::ReopenBound>("ReopenBound", reopen_bound_form),
    record<Command, cmd::Handoff>("Handoff", handoff_form),
    record<Command, cmd::RebindCoordinator>("RebindCoordinator", rebind_form),
    record<Command, cmd::WithdrawRun>("WithdrawRun", withdraw_form),
    newtype<Command, Fact>("RecordFact"),
    record<Command, cmd::ReconcileFact>("ReconcileFact", reconcile_form),
};
constexpr Variant command_table{"Command", external(), command_alts};

template <class V, std::size_t N>
std::string_view alt_name(const V& value, const Alt (&alts)[N]) {
  return alts[value.index()].word;
}

}  // namespace

const json::Record& describe(json::of<Requirements>) { return requirements; }
const json::Record& describe(json::of<Assessment>) { return assessment; }
const json::Record& describe(json::of<Review>) { return review; }
const json::Record& describe(json::of<Submission>) { return submission; }
const json::Variant& describe(json::of<FactKind>) { return fact_kind_table; }
const json::Record& describe(json::of<Fact>) { return fact; }
const json::Variant& describe(json::of<ExecutionTarget>) { return target_table; }
const json::Variant& describe(json::of<Command>) { return command_table; }

std::string_view fact_kind_name(const FactKind& kind) { return alt_name(kind, fact_kind_alts); }
std::string_view command_name(const Command& command) { return alt_name(command, command_alts); }

}  // namespace korvelin::domain
