#include "korvelin-application/execution_intent.hpp"

#include "korvelin-support/json/table.hpp"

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

}  // namespace korvelin::application
