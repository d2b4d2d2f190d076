#include "korvelin-application/tool_resources.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-vocab/version_text.hpp"

#include <algorithm>

namespace korvelin::application {
namespace {

using namespace json::table;
using json::Unknown;

constexpr json::Field scope_fields[] = {
    field<&ToolResourceScope::project_id>("project_id"),
    field<&ToolResourceScope::conversation_id>("conversation_id"),
};
constexpr json::Record scope_form{"ToolResourceScope", scope_fields, Unknown::refuse};

constexpr json::Field frozen_resource_fields[] = {
    field<&FrozenToolResource::reference>("reference"),
    field<&FrozenToolResource::name>("name"),
    field<&FrozenToolResource::source>("source"),
    field<&FrozenToolResource::requirements>("requirements"),
    field<&FrozenToolResource::data_flow>("data_flow"),
};
constexpr json::Record frozen_resource_form{"FrozenToolResource", frozen_resource_fields, Unknown::refuse};

constexpr json::Field frozen_set_fields[] = {
    field<&FrozenToolSet::snapshot_id>("snapshot_id"),
    field<&FrozenToolSet::capture_id>("capture_id"),
    field<&FrozenToolSet::scope>("scope"),
    field<&FrozenToolSet::resources>("resources"),
};
constexpr json::Record frozen_set_form{"FrozenToolSet", frozen_set_fields, Unknown::refuse};

bool valid_resource_id(std::string_view id) {
  if (id.empty() || id.size() > tool_resources::max_resource_id_bytes) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

const json::Record& describe(json::of<ToolResourceScope>) { return scope_form; }
const json::Record& describe(json::of<FrozenToolResource>) { return frozen_resource_form; }
const json::Record& describe(json::of<FrozenToolSet>) { return frozen_set_form; }

namespace tool_resources {

Result<void> validate_pinned_resources(std::span<const ToolResourceRef> resources) {
  if (resources.empty() || resources.size() > max_pinned) return invalid();
  for (std::size_t k = 0; k < resources.size(); ++k) {
    const ToolResourceRef& resource = resources[k];
    if (!valid_resource_id(resource.resource_id)) return invalid();
    const auto same_id = [&](const ToolResourceRef& earlier) { return earlier.resource_id == resource.resource_id; };
    if (std::any_of(resources.begin(), resources.begin() + static_cast<std::ptrdiff_t>(k), same_id)) return invalid();
    if (!vocab::records::parse_version_text(resource.version)) return invalid();
  }
  return {};
}

}  // namespace tool_resources
}  // namespace korvelin::application
