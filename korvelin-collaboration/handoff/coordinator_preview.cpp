#include "korvelin-collaboration/handoff/coordinator_preview.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::handoff {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

// Every record of the preview refuses members it does not know: an
// unexpected member would otherwise vanish from a preview that must come
// back unchanged.
constexpr Field identity_fields[] = {
    field<&HandoffIdentity::instance_id>("instance_id"),
    field<&HandoffIdentity::label>("label"),
    field<&HandoffIdentity::version>("version"),
};
constexpr Record identity{"HandoffIdentity", identity_fields, Unknown::refuse};

constexpr Field blocker_fields[] = {
    field<&HandoffBlocker::code>("code"),
    field<&HandoffBlocker::task_id>("task_id"),
    field<&HandoffBlocker::run_id>("run_id"),
    field<&HandoffBlocker::detail>("detail"),
};
constexpr Record blocker{"HandoffBlocker", blocker_fields, Unknown::refuse};

constexpr Field action_fields[] = {
    field<&HandoffAction::kind>("kind"),
    field<&HandoffAction::run_id>("run_id"),
    field<&HandoffAction::authorization_id>("authorization_id"),
};
constexpr Record action{"HandoffAction", action_fields, Unknown::refuse};

constexpr Field task_fields[] = {
    field<&HandoffTaskPreview::task_id>("task_id"),
    field<&HandoffTaskPreview::title>("title"),
    field<&HandoffTaskPreview::version>("version"),
    field<&HandoffTaskPreview::revision>("revision"),
    field<&HandoffTaskPreview::status>("status"),
    field<&HandoffTaskPreview::transfer>("transfer"),
    field<&HandoffTaskPreview::from_instance_id>("from_instance_id"),
    field<&HandoffTaskPreview::to_instance_id>("to_instance_id"),
    field<&HandoffTaskPreview::actions>("actions"),
};
constexpr Record task{"HandoffTaskPreview", task_fields, Unknown::refuse};

constexpr Field preview_fields[] = {
    field<&CoordinatorPreview::project_id>("project_id"),
    field<&CoordinatorPreview::version>("version"),
    field<&CoordinatorPreview::from>("from"),
    field<&CoordinatorPreview::to>("to"),
    field<&CoordinatorPreview::executor_ids>("executor_ids"),
    field<&CoordinatorPreview::mode>("mode"),
    field<&CoordinatorPreview::requires_handoff>("requires_handoff"),
    field<&CoordinatorPreview::blockers>("blockers"),
    field<&CoordinatorPreview::tasks>("tasks"),
    field<&CoordinatorPreview::summary>("summary"),
};
constexpr Record preview{"CoordinatorPreview", preview_fields, Unknown::refuse};

constexpr Field confirmation_fields[] = {
    field<&HandoffConfirmation::expected_preview>("expected_preview"),
    field<&HandoffConfirmation::note>("note"),
};
constexpr Record confirmation{"HandoffConfirmation", confirmation_fields, Unknown::refuse};

}  // namespace

const json::Record& describe(json::of<HandoffIdentity>) { return identity; }
const json::Record& describe(json::of<HandoffBlocker>) { return blocker; }
const json::Record& describe(json::of<HandoffAction>) { return action; }
const json::Record& describe(json::of<HandoffTaskPreview>) { return task; }
const json::Record& describe(json::of<CoordinatorPreview>) { return preview; }
const json::Record& describe(json::of<HandoffConfirmation>) { return confirmation; }

}  // namespace korvelin::collab::handoff
