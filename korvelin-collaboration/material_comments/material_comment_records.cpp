#include "korvelin-collaboration/material_comments/material_comment_records.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::material_comments {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;
namespace ca = comment_anchor;

constexpr Field excerpt_fields[] = {field<&ca::Excerpt::reference>("reference")};
constexpr Record excerpt_form{"Excerpt", excerpt_fields, Unknown::refuse, "MaterialCommentAnchor"};
constexpr Field version_fields[] = {field<&ca::MaterialVersion::material>("material")};
constexpr Record version_form{"MaterialVersion", version_fields, Unknown::refuse, "MaterialCommentAnchor"};
constexpr Alt anchor_alts[] = {
    record<MaterialCommentAnchor, ca::Excerpt>("excerpt", excerpt_form),
    record<MaterialCommentAnchor, ca::MaterialVersion>("material_version", version_form),
};
constexpr Variant anchor{"MaterialCommentAnchor", internal("kind"), anchor_alts};

constexpr Field source_fields[] = {
    field<&MaterialCommentSource::project_id>("project_id"),
    field<&MaterialCommentSource::conversation_id>("conversation_id"),
    field<&MaterialCommentSource::material>("material"),
    field<&MaterialCommentSource::title>("title"),
    field<&MaterialCommentSource::author>("author"),
    field<&MaterialCommentSource::origin>("origin"),
    field<&MaterialCommentSource::shared_source>("shared_source"),
    field<&MaterialCommentSource::producer_instance_id>("producer_instance_id"),
    field<&MaterialCommentSource::producer_coordinator_id>("producer_coordinator_id"),
    field<&MaterialCommentSource::content_digest>("content_digest"),
};
constexpr Record source{"MaterialCommentSource", source_fields, Unknown::skip};

constexpr Field actor_fields[] = {
    field<&MaterialCommentActor::role>("role"),
    field<&MaterialCommentActor::instance_id>("instance_id"),
    field<&MaterialCommentActor::source_turn_id>("source_turn_id"),
    field<&MaterialCommentActor::origin>("origin"),
    field<&MaterialCommentActor::at_ms>("at_ms"),
};
constexpr Record actor{"MaterialCommentActor", actor_fields, Unknown::skip};

constexpr Field route_fields[] = {
    field<&MaterialCommentRoute::message_id>("message_id"),
    field<&MaterialCommentRoute::recipient>("recipient"),
    field<&MaterialCommentRoute::target_run>("target_run"),
    field<&MaterialCommentRoute::destination>("destination"),
    field<&MaterialCommentRoute::reason>("reason"),
};
constexpr Record route{"MaterialCommentRoute", route_fields, Unknown::skip};

constexpr Field event_fields[] = {
    field<&MaterialCommentEvent::event_id>("event_id"),
    field<&MaterialCommentEvent::action>("action"),
    field<&MaterialCommentEvent::text>("text"),
    field<&MaterialCommentEvent::actor>("actor"),
    field<&MaterialCommentEvent::routes>("routes"),
};
constexpr Record event{"MaterialCommentEvent", event_fields, Unknown::skip};

constexpr Field thread_fields[] = {
    field<&MaterialCommentThread::thread_id>("thread_id"),
    field<&MaterialCommentThread::version>("version"),
    field<&MaterialCommentThread::status>("status"),
    field<&MaterialCommentThread::anchor>("anchor"),
    field<&MaterialCommentThread::excerpt>("excerpt"),
    field<&MaterialCommentThread::location_label>("location_label"),
    field<&MaterialCommentThread::source>("source"),
    field<&MaterialCommentThread::events>("events"),
};
constexpr Record thread{"MaterialCommentThread", thread_fields, Unknown::skip};

constexpr Field notice_fields[] = {
    field<&MaterialCommentNotice::kind>("kind"),
    field<&MaterialCommentNotice::schema>("schema"),
    field<&MaterialCommentNotice::thread_id>("thread_id"),
    field<&MaterialCommentNotice::thread_version>("thread_version"),
    field<&MaterialCommentNotice::event_id>("event_id"),
    field<&MaterialCommentNotice::action>("action"),
    field<&MaterialCommentNotice::text>("text"),
    field<&MaterialCommentNotice::anchor>("anchor"),
    field<&MaterialCommentNotice::excerpt>("excerpt"),
    field<&MaterialCommentNotice::location_label>("location_label"),
    field<&MaterialCommentNotice::source>("source"),
    field<&MaterialCommentNotice::actor>("actor"),
    field<&MaterialCommentNotice::route>("route"),
};
constexpr Record notice{"MaterialCommentNotice", notice_fields, Unknown::refuse};

constexpr Field command_fields[] = {
    field<&CommentCommand::canonical>("canonical"),
    field<&CommentCommand::thread_id>("thread_id"),
};
constexpr Record command{"CommentCommand", command_fields, Unknown::skip};

constexpr Field stored_route_fields[] = {
    field<&StoredRoute::thread_id>("thread_id"),
    field<&StoredRoute::event_id>("event_id"),
    field<&StoredRoute::route>("route"),
};
constexpr Record stored_route{"StoredRoute", stored_route_fields, Unknown::skip};

}  // namespace

const json::Variant& describe(json::of<MaterialCommentAnchor>) { return anchor; }
const json::Record& describe(json::of<MaterialCommentSource>) { return source; }
const json::Record& describe(json::of<MaterialCommentActor>) { return actor; }
const json::Record& describe(json::of<MaterialCommentRoute>) { return route; }
const json::Record& describe(json::of<MaterialCommentEvent>) { return event; }
const json::Record& describe(json::of<MaterialCommentThread>) { return thread; }
const json::Record& describe(json::of<MaterialCommentNotice>) { return notice; }
const json::Record& describe(json::of<CommentCommand>) { return command; }
const json::Record& describe(json::of<StoredRoute>) { return stored_route; }

}  // namespace korvelin::collab::material_comments
