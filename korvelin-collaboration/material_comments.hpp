#pragma once
// A discussion about one saved material version, or one excerpt of it: the
// `record` of a "material_comment_thread" execution-control row. The store
// finds threads by JSON path inside this text and guards updates with its
// `$.version`, so the written form is exact.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelin-application/materials.hpp"
#include "korvelin-collaboration/material_evidence.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab {

namespace comment_anchor {
// The exact excerpt an evidence reference names.
struct Excerpt {
  MaterialEvidenceRef reference;
  bool operator==(const Excerpt&) const = default;
};
// The whole saved version.
struct MaterialVersion {
  application::MaterialRef material;
  bool operator==(const MaterialVersion&) const = default;
};
}  // namespace comment_anchor

// Tagged by `kind`: "excerpt" or "material_version"; other members refused.
struct MaterialCommentAnchor : std::variant<comment_anchor::Excerpt, comment_anchor::MaterialVersion> {
  using variant::variant;
};
const json::Variant& describe(json::of<MaterialCommentAnchor>);

// Who acted. Readers take any `role` text; optional members are written as
// null. Unknown members are skipped.
struct MaterialCommentActor {
  std::string role;
  std::optional<std::string> instance_id;
  std::optional<std::string> source_turn_id;
  std::optional<application::MaterialOrigin> origin;
  std::string at_ms;  // decimal text
  bool operator==(const MaterialCommentActor&) const = default;
};
const json::Record& describe(json::of<MaterialCommentActor>);

// One delivery of a comment notice. Unknown members are skipped.
struct MaterialCommentRoute {
  std::string message_id;
  std::optional<std::string> recipient;
  std::optional<std::string> target_run;
  std::string destination;
  std::string reason;
  bool operator==(const MaterialCommentRoute&) const = default;
};
const json::Record& describe(json::of<MaterialCommentRoute>);

// One entry of a thread's history. Unknown members are skipped.
struct MaterialCommentEvent {
  std::string event_id;
  std::string action;
  std::string text;
  MaterialCommentActor actor;
  std::vector<MaterialCommentRoute> routes;
  bool operator==(const MaterialCommentEvent&) const = default;
};
const json::Record& describe(json::of<MaterialCommentEvent>);

// The material version a thread is about. Unknown members are skipped;
// every optional member is written as null.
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
  std::optional<std::string> content_digest;  // carried unchanged
  bool operator==(const MaterialCommentSource&) const = default;
};
const json::Record& describe(json::of<MaterialCommentSource>);

enum class MaterialCommentStatus : std::uint8_t { open, resolved };
inline constexpr std::string_view material_comment_status_words[] = {"open", "resolved"};
inline constexpr json::Words material_comment_status_table{"MaterialCommentStatus", material_comment_status_words};
constexpr const json::Words& describe(json::of<MaterialCommentStatus>) { return material_comment_status_table; }

// Unknown members are skipped; `excerpt` is written as null when none.
struct MaterialCommentThread {
  std::string thread_id;
  std::string version;  // decimal text
  MaterialCommentStatus status = MaterialCommentStatus::open;
  MaterialCommentAnchor anchor;
  std::optional<std::string> excerpt;
  std::string location_label;
  MaterialCommentSource source;
  std::vector<MaterialCommentEvent> events;  // oldest first
  bool operator==(const MaterialCommentThread&) const = default;
};
const json::Record& describe(json::of<MaterialCommentThread>);

// The content of a notice message about one event of a thread: its
// `text`, with `kind` "material_comment_notice" and `schema` 1. Unlike the
// other comment records it refuses members it does not know.
struct MaterialCommentNotice {
  std::string kind = "material_comment_notice";
  std::uint32_t schema = 1;
  std::string thread_id;
  std::string thread_version;  // decimal text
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

// The record of a comment command under its command id: its canonical
// request text, compared byte for byte when the id comes again.
struct CommentCommand {
  std::string canonical;
  std::string thread_id;
  bool operator==(const CommentCommand&) const = default;
};
const json::Record& describe(json::of<CommentCommand>);

// One delivered notice, kept under the notice message's id.
struct StoredRoute {
  std::string thread_id;
  std::string event_id;
  MaterialCommentRoute route;
  bool operator==(const StoredRoute&) const = default;
};
const json::Record& describe(json::of<StoredRoute>);

}  // namespace korvelin::collab
