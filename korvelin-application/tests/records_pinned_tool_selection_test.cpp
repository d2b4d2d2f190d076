#include "korvelin-application/pinned_tool_selection.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {
namespace app = korvelin::application;
namespace domain = korvelin::domain;
namespace ts = app::tool_selection;
using app::ApplicationError;
using app::FrozenToolResource;
using app::ResolvedTools;
using app::ToolResourceKind;
using app::ToolSelection;

const domain::Principal kUser{"p1", "me", domain::role::User{}};
const domain::Principal kCoordinator{"p1", "c", domain::role::Coordinator{"coord-1"}};

const FrozenToolResource kSearch{{"search", "3", ToolResourceKind::mcp}, "Search", {}, {}, {}};
const FrozenToolResource kNotes{{"notes", "1", ToolResourceKind::skill}, "Notes", {}, {}, {}};

ResolvedTools pinned_tools() {
  return ResolvedTools{"inherit_plus_pinned", std::nullopt, "inherited_unknown", "inherited_unknown", true,
                       {kSearch, kNotes}, app::FrozenToolSet{"snap-1", "cap-1", {"p1", "c1"}, {kSearch, kNotes}}};
}
const ToolSelection kPinned = ts::InheritPlusPinned{{kSearch.reference, kNotes.reference}};
const ResolvedTools kNative{"native_inherited", std::nullopt, "inherited_unknown", "inherited_unknown", false, {}, {}};

TEST(CheckPinnedToolSelection, WithoutAPinnedSelection) {
  EXPECT_TRUE(app::tool_resources::check_pinned_tool_selection(std::nullopt, kNative, kCoordinator));
  EXPECT_TRUE(app::tool_resources::check_pinned_tool_selection(ToolSelection{ts::Inherit{}}, kNative, kCoordinator));
  ResolvedTools leftover = kNative;
  leftover.frozen_set = pinned_tools().frozen_set;
  EXPECT_EQ(app::tool_resources::check_pinned_tool_selection(std::nullopt, leftover, kUser).error(),
            ApplicationError::BindingMismatch);
  EXPECT_EQ(app::tool_resources::check_pinned_tool_selection(std::nullopt, pinned_tools(), kUser).error(),
            ApplicationError::BindingMismatch);
}

TEST(CheckPinnedToolSelection, PinnedSelectionInOrder) {
  EXPECT_TRUE(app::tool_resources::check_pinned_tool_selection(kPinned, pinned_tools(), kUser));
  struct Row {
    const char* name;
    std::function<void(ToolSelection&, ResolvedTools&)> change;
    const domain::Principal& principal;
    ApplicationError error;
  };
  const Row rows[] = {
      {"coordinator pins", [](auto&, auto&) {}, kCoordinator, ApplicationError::Forbidden},
      {"empty pinned list", [](auto& s, auto&) { s = ts::InheritPlusPinned{}; }, kUser, ApplicationError::InvalidInput},
      {"not frozen yet", [](auto&, auto& t) { t.frozen_set.reset(); }, kUser,
       ApplicationError::ConfigurationConfirmationRequired},
      {"selection not supported", [](auto&, auto& t) { t.selection_supported = false; }, kUser,
       ApplicationError::BindingMismatch},
      {"requested differs from frozen", [](auto&, auto& t) { t.requested_resources.pop_back(); }, kUser,
       ApplicationError::BindingMismatch},
      {"another project", [](auto&, auto& t) { t.frozen_set->scope.project_id = "p2"; }, kUser,
       ApplicationError::BindingMismatch},
      {"same resources in another order",
       [](auto& s, auto&) { s = ts::InheritPlusPinned{{kNotes.reference, kSearch.reference}}; }, kUser,
       ApplicationError::BindingMismatch},
      {"conversation id with a space", [](auto&, auto& t) { t.frozen_set->scope.conversation_id = "c 1"; }, kUser,
       ApplicationError::InvalidInput},
      {"blank frozen name",
       [](auto&, auto& t) {
         t.frozen_set->resources[0].name = " ";
         t.requested_resources[0].name = " ";
       },
       kUser, ApplicationError::InvalidInput},
  };
  for (const Row& row : rows) {
    ToolSelection selection = kPinned;
    ResolvedTools tools = pinned_tools();
    row.change(selection, tools);
    const auto result = app::tool_resources::check_pinned_tool_selection(selection, tools, row.principal);
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.error) << row.name;
  }
}

}  // namespace
