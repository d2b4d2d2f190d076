#include "korvelin-collaboration/lab_state/message_references.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;
namespace rp = resource_proposal;

constexpr Field mention_fields[] = {
    field<&MemberMention::instance_id>("instance_id"),
    field<&MemberMention::label>("label"),
};
constexpr Record mention{"MemberMention", mention_fields, Unknown::refuse};

// A reference without a range is written as `path` alone, never with nulls.
constexpr Field file_fields[] = {
    field<&WorkspaceFileReference::path>("path"),
    field<&WorkspaceFileReference::line>("line", omit_if_none),
    field<&WorkspaceFileReference::end_line>("end_line", omit_if_none),
};
constexpr Record file_reference{"WorkspaceFileReference", file_fields, Unknown::refuse};

constexpr Field library_fields[] = {
    field<&rp::Library::kind>("kind"),
    field<&rp::Library::name>("name"),
    field<&rp::Library::resource_id>("resource_id"),
    field<&rp::Library::version>("version"),
};
constexpr Record library_form{"Library", library_fields, Unknown::refuse, "ResourceProposal"};

constexpr Field observation_fields[] = {
    field<&rp::NativeObservation::kind>("kind"),
    field<&rp::NativeObservation::name>("name"),
    field<&rp::NativeObservation::project_id>("project_id"),
    field<&rp::NativeObservation::conversation_id>("conversation_id"),
    field<&rp::NativeObservation::task_id>("task_id"),
    field<&rp::NativeObservation::run_id>("run_id"),
    field<&rp::NativeObservation::attempt_id>("attempt_id"),
    field<&rp::NativeObservation::runtime>("runtime"),
};
constexpr Record observation_form{"NativeObservation", observation_fields, Unknown::refuse, "ResourceProposal"};

constexpr Alt proposal_alts[] = {
    record<ResourceProposal, rp::Library>("library", library_form),
    record<ResourceProposal, rp::NativeObservation>("native_observation", observation_form),
};
constexpr Variant proposal{"ResourceProposal", internal("source"), proposal_alts};

constexpr Field references_fields[] = {
    field<&MessageReferences::evidence_refs>("evidence_refs", defaulted, omit_if_empty),
    field<&MessageReferences::resource_refs>("resource_refs", defaulted, omit_if_empty),
    field<&MessageReferences::member_refs>("member_refs", defaulted, omit_if_empty),
    field<&MessageReferences::file_refs>("file_refs", defaulted, omit_if_empty),
};
constexpr Record references{"MessageReferences", references_fields, Unknown::refuse};

constexpr Field resolved_fields[] = {
    field<&ResolvedMessageReferences::references>("references"),
    field<&ResolvedMessageReferences::excerpts>("excerpts"),
};
constexpr Record resolved{"ResolvedMessageReferences", resolved_fields, Unknown::refuse};

}  // namespace

std::size_t MessageReferences::measure(const MessageReferences& value) { return json::to_text(value).size(); }

const json::Record& describe(json::of<MemberMention>) { return mention; }
const json::Record& describe(json::of<WorkspaceFileReference>) { return file_reference; }
const json::Variant& describe(json::of<ResourceProposal>) { return proposal; }
const json::Record& describe(json::of<MessageReferences>) { return references; }
const json::Record& describe(json::of<ResolvedMessageReferences>) { return resolved; }

}  // namespace korvelin::collab::lab_state
