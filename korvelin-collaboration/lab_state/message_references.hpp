#pragma once
// What a user's message cites besides its text (material evidence, resource
// proposals, named members, workspace files) and the stored form that pairs
// the evidence with the excerpts quoted when the message was sent: the
// `record` of a `message_references` row. The references also sit inside
// "send_references" and "send_current" command requests, which are compared
// byte for byte on replay, so the written form is exact.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvelin-application/tool_resource_ref.hpp"
#include "korvelin-collaboration/material_evidence/material_evidence.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

// A team member that a message names. Refuses members it does not know.
struct MemberMention {
  std::string instance_id;
  std::string label;
  bool operator==(const MemberMention&) const = default;
};
const json::Record& describe(json::of<MemberMention>);

// A cited workspace file with an optional line range; the lines are left
// out when none. The reader takes any text and any u32 (the message check
// holds the rules); it refuses members it does not know.
struct WorkspaceFileReference {
  std::string path;  // as the user gave it, compared byte for byte
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  bool operator==(const WorkspaceFileReference&) const = default;
};
const json::Record& describe(json::of<WorkspaceFileReference>);

namespace resource_proposal {
// A resource of the resource library.
struct Library {
  application::ToolResourceKind kind = application::ToolResourceKind::mcp;
  std::string name;
  std::string resource_id;
  std::string version;  // canonical decimal text, checked by the message check
  bool operator==(const Library&) const = default;
};
// A resource observed in a native agent session of a run attempt.
struct NativeObservation {
  application::ToolResourceKind kind = application::ToolResourceKind::mcp;
  std::string name;
  std::string project_id;
  std::string conversation_id;
  std::string task_id;
  std::string run_id;
  std::string attempt_id;
  std::string runtime;
  bool operator==(const NativeObservation&) const = default;
};
}  // namespace resource_proposal

// Tagged by `source`: "library" or "native_observation"; every member of
// the chosen variant is required and no other member is allowed.
struct ResourceProposal : std::variant<resource_proposal::Library, resource_proposal::NativeObservation> {
  using variant::variant;
};
const json::Variant& describe(json::of<ResourceProposal>);

// Lists keep their order; an empty list is left out when written (all four
// empty is `{}`) and an absent one reads as empty. Unknown members are
// refused.
struct MessageReferences {
  std::vector<material_evidence::MaterialEvidenceRef> evidence_refs;
  std::vector<ResourceProposal> resource_refs;
  std::vector<MemberMention> member_refs;
  std::vector<WorkspaceFileReference> file_refs;
  bool operator==(const MessageReferences&) const = default;

  // Whether the message carries no reference at all (then no row is stored).
  bool empty() const {
    return evidence_refs.empty() && resource_refs.empty() && member_refs.empty() && file_refs.empty();
  }
  // The length of the compact text, as the message check limits it.
  static std::size_t measure(const MessageReferences& references);
};
const json::Record& describe(json::of<MessageReferences>);

// The most bytes that one message's references may take written; one more
// is refused by the message check.
inline constexpr std::size_t max_message_references_bytes = 49152;

// The stored form: the references and one excerpt per evidence reference,
// at the same position. Both members are required and always written.
struct ResolvedMessageReferences {
  MessageReferences references;
  std::vector<std::string> excerpts;
  bool operator==(const ResolvedMessageReferences&) const = default;
};
const json::Record& describe(json::of<ResolvedMessageReferences>);

// The most bytes that a whole stored record may take written.
inline constexpr std::size_t max_resolved_message_references_bytes = 229376;

}  // namespace korvelin::collab::lab_state
