#pragma once
// The records of material comments: a thread with its anchor, its source
// and its append-only events (each with its actor and the routes of its
// notices), the notice that one route delivers as a Lab status message, and
// the two records the comment store keeps beside each thread. Threads,
// commands and routes are the `record` of `execution_control_records` rows
// (kinds "material_comment_thread", "material_comment_command" and
// "material_comment_route"); the store queries `$.status`, `$.thread_id` and
// `$.source.material.*` in the stored text, so those names and that nesting
// are part of the stored form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelin-application/materials.hpp"
#include "korvelin-collaboration/material_evidence/material_evidence.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::material_comments {

enum class MaterialCommentStatus : std::uint8_t { open, resolved };
inline constexpr std::string_view material_comment_status_words[] = {"open", "resolved"};
inline constexpr json::Words material_comment_status_table{"MaterialCommentStatus", material_comment_status_words};
constexpr const json::Words& describe(json::of<MaterialCommentStatus>) { return material_comment_status_table; }

namespace comment_anchor {
// The exact excerpt that a completed excerpt read named.
struct Excerpt {
  material_evidence::MaterialEvidenceRef reference;
  bool operator==(const Excerpt&) const = default;
};
// The whole saved version.
struct MaterialVersion {
  application::MaterialRef material;
  bool operator==(const MaterialVersion&) const = default;
};
}  // namespace comment_anchor

// Tagged by `kind`: "excerpt" with `reference`, or "material_version" with
// `material`. Any other member is refused.
struct MaterialCommentAnchor : std::variant<comment_anchor::Excerpt, comment_anchor::MaterialVersion> {
  using variant::variant;
};
const json::Variant& describe(json::of<MaterialCommentAnchor>);

// What a thread talks about. The last five members are written as null when
// none; `content_digest` is carried as it came, unchecked. Skips members it
// does not know.
struct MaterialCommentSource {
  std::string project_id;
  std::string conversation_id;
  application::MaterialRef material;
  std::string title;
  application::MaterialAuthor author;
  std::optional<application::MaterialOrigin> origin;
  std::optional<application::SharedMaterialSource> shared_source;
  std::optional<std::string> producer_instance_id;
  std::optional<std::string> producer_coordinator_id;
  std::optional<std::string> content_digest;
  bool operator==(const MaterialCommentSource&) const = default;
};
const json::Record& describe(json::of<MaterialCommentSource>);

// Who acted and when; nones written as null. Skips members it does not know.
struct MaterialCommentActor {
  std::string role;  // "user", "coordinator" or "executor"
  std::optional<std::string> instance_id;
  std::optional<std::string> source_turn_id;
  std::optional<application::MaterialOrigin> origin;
  std::string at_ms;  // decimal text
  bool operator==(const MaterialCommentActor&) const = default;
};
const json::Record& describe(json::of<MaterialCommentActor>);

// One notice of an event; nones written as null. Skips members it does not
// know.
struct MaterialCommentRoute {
  std::string message_id;
  std::optional<std::string> recipient;
  std::optional<std::string> target_run;
  std::string destination;  // "producer", "coordinator" or "user"
  std::string reason;
  bool operator==(const MaterialCommentRoute&) const = default;
};
const json::Record& describe(json::of<MaterialCommentRoute>);

// One entry of a thread's history. Every member is required, `routes` even
// when empty. Skips members it does not know.
struct MaterialCommentEvent {
  std::string event_id;
  std::string action;  // "comment", "reply", "suggest_resolve", "resolve" or "reopen"
  std::string text;
  MaterialCommentActor actor;
  std::vector<MaterialCommentRoute> routes;
  bool operator==(const MaterialCommentEvent&) const = default;
};
const json::Record& describe(json::of<MaterialCommentEvent>);

// A thread, oldest event first; `excerpt` is written as null when none.
// Skips members it does not know.
struct MaterialCommentThread {
  std::string thread_id;
  std::string version;  // decimal text: the number of events
  MaterialCommentStatus status = MaterialCommentStatus::open;
  MaterialCommentAnchor anchor;
  std::optional<std::string> excerpt;
  std::string location_label;
  MaterialCommentSource source;
  std::vector<MaterialCommentEvent> events;
  bool operator==(const MaterialCommentThread&) const = default;
};
const json::Record& describe(json::of<MaterialCommentThread>);

// The most bytes a thread may take written; an open thread keeps room for
// its status decision below the first.
inline constexpr std::size_t max_comment_thread_bytes = 262144;
inline constexpr std::size_t max_open_comment_thread_bytes = 229376;

inline constexpr std::string_view material_comment_notice_kind = "material_comment_notice";
inline constexpr std::uint32_t material_comment_notice_schema = 1;

// The text of one notice message: the thread's fixed facts, the event and
// this delivery's route. All thirteen members are written (`excerpt` as
// null when none); a member it does not know is refused.
struct MaterialCommentNotice {
  std::string kind{material_comment_notice_kind};
  std::uint32_t schema = material_comment_notice_schema;
  std::string thread_id;
  std::string thread_version;  // decimal text: the event's 1-based position
  std::string event_id;
  std::string action;
  std::string text;
  MaterialCommentAnchor anchor;
  std::optional<std::string> excerpt;
  std::string location_label;
  MaterialCommentSource source;
  MaterialCommentActor actor;
  MaterialCommentRoute route;
  bool operator==(const MaterialCommentNotice&) const = default;
};
const json::Record& describe(json::of<MaterialCommentNotice>);

// Binds a comment command id to the canonical command applied under it and
// the thread it wrote. Skips members it does not know.
struct CommentCommand {
  std::string canonical;
  std::string thread_id;
  bool operator==(const CommentCommand&) const = default;
};
const json::Record& describe(json::of<CommentCommand>);

// One delivered notice, kept under its message id. Skips members it does
// not know.
struct StoredRoute {
  std::string thread_id;
  std::string event_id;
  MaterialCommentRoute route;
  bool operator==(const StoredRoute&) const = default;
};
const json::Record& describe(json::of<StoredRoute>);

}  // namespace korvelin::collab::material_comments
