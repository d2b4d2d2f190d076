#include "korvelin-application/tool_resource_ref.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::application {
namespace {

using namespace json::table;

constexpr json::Field tool_resource_ref_fields[] = {
    field<&ToolResourceRef::resource_id>("resource_id"),
    field<&ToolResourceRef::version>("version"),
    field<&ToolResourceRef::kind>("kind"),
};
constexpr json::Record tool_resource_ref{"ToolResourceRef", tool_resource_ref_fields, json::Unknown::refuse};

}  // namespace

const json::Record& describe(json::of<ToolResourceRef>) { return tool_resource_ref; }

}  // namespace korvelin::application
