#include "korvelin-application/execution_intent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {
namespace app = korvelin::application;
namespace ms = app::model_selection;
namespace ts = app::tool_selection;
using app::ApplicationError;
using app::ExecutionIntent;

TEST(ValidateExecutionIntent, KeepsThePlanStepRulesInOrder) {
  const auto selected = [](std::vector<std::string> builtin, std::vector<std::string> mcp = {},
                           std::vector<std::string> skills = {}) {
    return ExecutionIntent{ms::Inherit{}, ts::Selected{std::move(builtin), std::move(mcp), std::move(skills)}, 40};
  };
  const auto numbered = [](std::size_t n) {
    std::vector<std::string> ids;
    for (std::size_t k = 0; k < n; ++k) ids.push_back("srv" + std::to_string(k));
    return ids;
  };
  struct Row {
    const char* name;
    ExecutionIntent intent;
    std::optional<ApplicationError> error;
  };
  const std::vector<Row> rows = {
      {"all inherited, no limit", {ms::Inherit{}, ts::Inherit{}, std::nullopt}, std::nullopt},
      {"1 turn", {ms::Inherit{}, ts::Inherit{}, 1u}, std::nullopt},
      {"10000 turns", {ms::Inherit{}, ts::Inherit{}, 10000u}, std::nullopt},
      {"0 turns", {ms::Inherit{}, ts::Inherit{}, 0u}, ApplicationError::InvalidPlan},
      {"10001 turns", {ms::Inherit{}, ts::Inherit{}, 10001u}, ApplicationError::InvalidPlan},
      {"blank model id", {ms::Explicit{" \t"}, ts::Inherit{}, std::nullopt}, ApplicationError::InvalidPlan},
      {"model id of 16384 bytes", {ms::Explicit{std::string(16384, 'm')}, ts::Inherit{}, std::nullopt}, std::nullopt},
      {"model id of 16385 bytes", {ms::Explicit{std::string(16385, 'm')}, ts::Inherit{}, std::nullopt},
       ApplicationError::InvalidPlan},
      {"three empty lists", selected({}), std::nullopt},
      {"all four tools in any order", selected({"Bash", "Read", "PowerShell", "Edit"}), std::nullopt},
      {"Read twice", selected({"Read", "Read"}), ApplicationError::InvalidPlan},
      {"lower-case read", selected({"read"}), ApplicationError::InvalidPlan},
      {"100 MCP servers", selected({}, numbered(100)), std::nullopt},
      {"101 MCP servers", selected({}, numbered(101)), ApplicationError::InvalidPlan},
      {"server with a space", selected({}, {"my server"}), ApplicationError::InvalidPlan},
      {"repeated skill", selected({}, {}, {"s", "s"}), ApplicationError::InvalidPlan},
      {"one id in both lists", selected({}, {"x"}, {"x"}), std::nullopt},
      {"skill id of 513 bytes", selected({}, {}, {std::string(513, 's')}), ApplicationError::InvalidPlan},
      {"bad pinned list keeps its own kind", {ms::Inherit{}, ts::InheritPlusPinned{{}}, std::nullopt},
       ApplicationError::InvalidInput},
      {"good pinned list",
       {ms::Inherit{}, ts::InheritPlusPinned{{{"r1", "3", app::ToolResourceKind::skill}}}, std::nullopt},
       std::nullopt},
      {"turn limit is checked before the model",
       {ms::Explicit{""}, ts::InheritPlusPinned{{}}, 0u}, ApplicationError::InvalidPlan},
  };
  for (const Row& row : rows) {
    const auto result = app::customization::validate_execution_intent(row.intent);
    EXPECT_EQ(result.has_value(), !row.error) << row.name;
    if (row.error && !result) {
      EXPECT_EQ(result.error(), *row.error) << row.name;
    }
  }
}

}  // namespace
