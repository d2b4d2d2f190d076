#include "korvelin-application/execution_intent.hpp"

#include "korvelin-application/tool_resources.hpp"
#include "korvelin-support/json/table.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace korvelin::application {
namespace {

using namespace json::table;
namespace ms = model_selection;
namespace ts = tool_selection;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;

constexpr Field explicit_fields[] = {field<&ms::Explicit::id>("id")};
constexpr Record explicit_form{"Explicit", explicit_fields, Unknown::refuse, "ModelSelection"};
constexpr Alt model_alts[] = {
    unit<ModelSelection, ms::Inherit>("inherit"),  // other members: ", there are no fields"
    record<ModelSelection, ms::Explicit>("explicit", explicit_form),
};
constexpr Variant model_selection_table{"ModelSelection", internal("kind"), model_alts};

constexpr Field pinned_fields[] = {field<&ts::InheritPlusPinned::resources>("resources")};
constexpr Record pinned_form{"InheritPlusPinned", pinned_fields, Unknown::refuse, "ToolSelection"};
constexpr Field selected_fields[] = {
    field<&ts::Selected::builtin_tools>("builtin_tools"),
    field<&ts::Selected::mcp_servers>("mcp_servers"),
    field<&ts::Selected::skills>("skills"),
};
constexpr Record selected_form{"Selected", selected_fields, Unknown::refuse, "ToolSelection"};
constexpr Alt tool_alts[] = {
    unit<ToolSelection, ts::Inherit>("inherit"),
    record<ToolSelection, ts::InheritPlusPinned>("inherit_plus_pinned", pinned_form),
    record<ToolSelection, ts::Selected>("selected", selected_form),
};
constexpr Variant tool_selection_table{"ToolSelection", internal("kind"), tool_alts};

constexpr Field intent_fields[] = {
    field<&ExecutionIntent::model>("model"),
    field<&ExecutionIntent::tools>("tools"),
    field<&ExecutionIntent::per_run_max_turns>("per_run_max_turns"),  // absent or null: none; written as null
};
constexpr Record execution_intent{"ExecutionIntent", intent_fields, Unknown::refuse};

}  // namespace

const json::Variant& describe(json::of<ModelSelection>) { return model_selection_table; }
const json::Variant& describe(json::of<ToolSelection>) { return tool_selection_table; }
const json::Record& describe(json::of<ExecutionIntent>) { return execution_intent; }

namespace customization {
namespace {


// Built-in tool names a selection may list; the Linux launch layer drops
// the ones an agent does not offer, so the stored vocabulary stays whole.
constexpr std::array<std::string_view, 4> builtin_tool_names = {"PowerShell", "Read", "Edit", "Bash"};

bool unique_plan_ids(const std::vector<std::string>& ids) {
  if (ids.size() > records::max_list_entries) return false;
  std::set<std::string_view> seen;
  return std::ranges::all_of(ids, [&](const std::string& id) { return check_plan_identifier(id) && seen.insert(id).second; });
}

}  // namespace

bool check_plan_identifier(std::string_view id) { return vocab::identity::is_valid_id(id); }

Result<void> validate_execution_intent(const ExecutionIntent& intent) {
  if (intent.per_run_max_turns && (*intent.per_run_max_turns < 1 || *intent.per_run_max_turns > max_per_run_turns)) {
    return invalid_plan();
  }
  if (const auto* model = std::get_if<ms::Explicit>(&intent.model)) {
    if (!records::valid_text(model->id)) return invalid_plan();
  }
  if (const auto* selected = std::get_if<ts::Selected>(&intent.tools)) {
    std::set<std::string_view> seen;
    for (const std::string& name : selected->builtin_tools) {
      if (std::ranges::find(builtin_tool_names, name) == builtin_tool_names.end()) return invalid_plan();
      if (!seen.insert(name).second) return invalid_plan();
    }
    if (!unique_plan_ids(selected->mcp_servers) || !unique_plan_ids(selected->skills)) return invalid_plan();
  } else if (const auto* pinned = std::get_if<ts::InheritPlusPinned>(&intent.tools)) {
    return tool_resources::validate_pinned_resources(pinned->resources);
  }
  return {};
}

}  // namespace customization

}  // namespace korvelin::application
