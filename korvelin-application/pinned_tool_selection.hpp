#pragma once
// Holds a run's tool selection against the tools resolved for it and the
// acting principal: only the user may pin library resources, and a pinned
// selection may be used only once the resources were frozen for this
// project, exactly as they were asked for.
#include "korvelin-application/execution_intent.hpp"
#include "korvelin-application/execution_snapshot.hpp"
#include "korvelin-application/records.hpp"
#include "korvelin-domain/principal.hpp"

#include <optional>

namespace korvelin::application::tool_resources {

// Success, Forbidden, InvalidInput, ConfigurationConfirmationRequired or
// BindingMismatch, checked in a fixed order.
Result<void> check_pinned_tool_selection(const std::optional<ToolSelection>& selection, const ResolvedTools& tools,
                                         const domain::Principal& principal);

}  // namespace korvelin::application::tool_resources
