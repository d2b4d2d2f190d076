#include "korvelin-collaboration/handoff/handoff_records.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::handoff {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field pending_fields[] = {
    field<&PendingHandoff::command_id>("command_id"),
    field<&PendingHandoff::confirmation>("confirmation"),
};
constexpr Record pending{"PendingHandoff", pending_fields, Unknown::skip};

constexpr std::array<std::string_view, 4> status_words{"pending", "delivered", "processed", "superseded"};
constexpr json::Words status{"HandoffStatus", status_words};

constexpr Field context_fields[] = {
    field<&HandoffContext::command_id>("command_id"),
    field<&HandoffContext::from_instance_id>("from_instance_id"),
    field<&HandoffContext::to_instance_id>("to_instance_id"),
    field<&HandoffContext::task_ids>("task_ids"),
    field<&HandoffContext::summary>("summary"),
    field<&HandoffContext::note>("note"),
    field<&HandoffContext::status>("status"),
    field<&HandoffContext::turn_id>("turn_id"),
};
constexpr Record context{"HandoffContext", context_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<PendingHandoff>) { return pending; }
const json::Words& describe(json::of<HandoffStatus>) { return status; }
const json::Record& describe(json::of<HandoffContext>) { return context; }

}  // namespace korvelin::collab::handoff
