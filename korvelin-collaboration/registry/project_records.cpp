#include "korvelin-collaboration/registry/project_records.hpp"

#include "korvelin-support/json/path.hpp"
#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::registry {
namespace {

using namespace json::table;
using json::Field;
using json::path_text_codec;
using json::Record;
using json::Unknown;

constexpr Field intent_fields[] = {
    field<&RegistrationIntent::project>("project"),
    field<&RegistrationIntent::creation_command>("creation_command"),
    field<&RegistrationIntent::phase>("phase"),
};
constexpr Record intent{"RegistrationIntent", intent_fields, Unknown::refuse};

constexpr Field snapshot_fields[] = {
    field<&ConversationSnapshot::id>("id"),
    field<&ConversationSnapshot::directory_present>("directory_present"),
    field<&ConversationSnapshot::binding>("binding"),
};
constexpr Record snapshot{"ConversationSnapshot", snapshot_fields, Unknown::refuse};

constexpr Field plan_fields[] = {
    field<&WorkspaceRebindPlan::format>("format"),
    field<&WorkspaceRebindPlan::project>("project"),
    field<&WorkspaceRebindPlan::old_workspace>("old_workspace", with<path_text_codec>),
    field<&WorkspaceRebindPlan::new_workspace>("new_workspace", with<path_text_codec>),
    field<&WorkspaceRebindPlan::private_directory>("private_directory", with<path_text_codec>),
    field<&WorkspaceRebindPlan::rebind_id>("rebind_id"),
    field<&WorkspaceRebindPlan::backup_directory>("backup_directory", with<path_text_codec>),
    field<&WorkspaceRebindPlan::workspace_binding>("workspace_binding"),
    field<&WorkspaceRebindPlan::private_binding>("private_binding"),
    field<&WorkspaceRebindPlan::conversations>("conversations"),
};
constexpr Record plan{"WorkspaceRebindPlan", plan_fields, Unknown::refuse};

constexpr Field preview_fields[] = {
    field<&ProjectRelocationPreview::token>("token"),
    field<&ProjectRelocationPreview::project_id>("project_id"),
    field<&ProjectRelocationPreview::old_workspace>("old_workspace", with<path_text_codec>),
    field<&ProjectRelocationPreview::new_workspace>("new_workspace", with<path_text_codec>),
    field<&ProjectRelocationPreview::private_state>("private_state", with<path_text_codec>),
    field<&ProjectRelocationPreview::backup_directory>("backup_directory", with<path_text_codec>),
    field<&ProjectRelocationPreview::conversation_count>("conversation_count"),
};
constexpr Record preview{"ProjectRelocationPreview", preview_fields, Unknown::skip};

constexpr Field draft_fields[] = {
    field<&ProjectRelocationDraft::preview>("preview"),
    field<&ProjectRelocationDraft::before>("before"),
    field<&ProjectRelocationDraft::conversations>("conversations"),
    field<&ProjectRelocationDraft::plan>("plan"),
};
constexpr Record draft{"ProjectRelocationDraft", draft_fields, Unknown::refuse};

constexpr Field operation_fields[] = {
    field<&ProjectRelocationOperation::command>("command"),
    field<&ProjectRelocationOperation::status>("status"),
    field<&ProjectRelocationOperation::draft>("draft"),
    field<&ProjectRelocationOperation::after>("after"),
};
constexpr Record operation{"ProjectRelocationOperation", operation_fields, Unknown::refuse};

}  // namespace

const json::Record& describe(json::of<RegistrationIntent>) { return intent; }
const json::Record& describe(json::of<ConversationSnapshot>) { return snapshot; }
const json::Record& describe(json::of<WorkspaceRebindPlan>) { return plan; }
const json::Record& describe(json::of<ProjectRelocationPreview>) { return preview; }
const json::Record& describe(json::of<ProjectRelocationDraft>) { return draft; }
const json::Record& describe(json::of<ProjectRelocationOperation>) { return operation; }

}  // namespace korvelin::collab::registry
