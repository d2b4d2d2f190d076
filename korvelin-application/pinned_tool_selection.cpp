#include "korvelin-application/pinned_tool_selection.hpp"

#include "korvelin-support/result.hpp"

#include <algorithm>

namespace korvelin::application::tool_resources {
namespace {

constexpr std::string_view pinned_strategy = "inherit_plus_pinned";


bool same_references(const std::vector<ToolResourceRef>& asked, const std::vector<FrozenToolResource>& frozen) {
  return std::ranges::equal(asked, frozen, {}, {}, &FrozenToolResource::reference);
}

}  // namespace

Result<void> check_pinned_tool_selection(const std::optional<ToolSelection>& selection, const ResolvedTools& tools,
                                         const domain::Principal& principal) {
  const auto* pinned = selection ? std::get_if<tool_selection::InheritPlusPinned>(&*selection) : nullptr;
  if (pinned == nullptr) {
    if (tools.strategy == pinned_strategy || tools.frozen_set || !tools.requested_resources.empty()) {
      return fail(ApplicationError::Kind::BindingMismatch);
    }
    return {};
  }
  if (!std::holds_alternative<domain::role::User>(principal.role)) return fail(ApplicationError::Kind::Forbidden);
  KV_TRY_VOID(validate_pinned_resources(pinned->resources));
  if (!tools.frozen_set) return fail(ApplicationError::Kind::ConfigurationConfirmationRequired);
  const FrozenToolSet& frozen = *tools.frozen_set;
  if (tools.strategy != pinned_strategy || !tools.selection_supported) return fail(ApplicationError::Kind::BindingMismatch);
  if (frozen.resources != tools.requested_resources) return fail(ApplicationError::Kind::BindingMismatch);
  if (frozen.scope.project_id != principal.project) return fail(ApplicationError::Kind::BindingMismatch);
  if (!same_references(pinned->resources, frozen.resources)) return fail(ApplicationError::Kind::BindingMismatch);
  if (!vocab::identity::is_valid_id(frozen.snapshot_id) || !vocab::identity::is_valid_id(frozen.capture_id) ||
      !vocab::identity::is_valid_id(frozen.scope.conversation_id)) {
    return invalid();
  }
  const bool names_hold = std::ranges::all_of(frozen.resources, [](const FrozenToolResource& r) {
    return records::valid_text(r.name);
  });
  if (!names_hold) return invalid();
  return {};
}

}  // namespace korvelin::application::tool_resources
