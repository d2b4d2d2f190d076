#include "korvelin-collaboration/tool_evidence/tool_evidence.hpp"

#include <cstddef>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::tool_evidence {
namespace {

using namespace json::table;
using json::Alt;
using json::Codec;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;
using json::detail::ReadCtx;
using json::detail::Sink;
using json::detail::Token;

// ------------------------------------------------------------ launch projection

constexpr Field launch_projection_fields[] = {
    field<&LaunchToolProjection::lab_bridge>("lab_bridge", defaulted),
    field<&LaunchToolProjection::external_mcp>("external_mcp", defaulted),
    field<&LaunchToolProjection::skills>("skills", defaulted),
};
constexpr Record launch_projection{"LaunchToolProjection", launch_projection_fields, Unknown::skip};

constexpr Field projection_fields[] = {
    field<&ToolProjection::source>("source"),
    field<&ToolProjection::projection>({}, flatten),
    field<&ToolProjection::observed_at_ms>("observed_at_ms"),
};
constexpr Record tool_projection{"ToolProjection", projection_fields, Unknown::skip};

// ------------------------------------------------------------ MCP servers



constexpr Field mcp_server_fields[] = {
    field<&NativeMcpServerEvidence::name>("name"),
    field<&NativeMcpServerEvidence::status>("status"),
    field<&NativeMcpServerEvidence::observed_at_ms>("observed_at_ms"),
};
constexpr Record mcp_server{"NativeMcpServerEvidence", mcp_server_fields, Unknown::skip};

constexpr Field mcp_fields[] = {
    field<&NativeMcpEvidence::source>("source"),
    field<&NativeMcpEvidence::coverage>("coverage"),
    field<&NativeMcpEvidence::servers>("servers"),
};
constexpr Record mcp_evidence{"NativeMcpEvidence", mcp_fields, Unknown::skip};

// ------------------------------------------------------------ skills

const Variant& skills_report() { return describe(json::of<NativeSkillsReport>{}); }

// The report as members of the enclosing evidence: read from the members the
// evidence leaves over, written inline after the evidence's own.
void read_flat_report(ReadCtx& ctx, void* out) { json::detail::read_variant(ctx, skills_report(), out); }
void write_flat_report_members(Sink& sink, const void* in) {
  const Variant& table = skills_report();
  for (const Alt& alt : table.alts) {
    const void* payload = alt.active(in);
    if (payload == nullptr) continue;
    sink.key(table.tagging.tag);
    sink.string(alt.word);
    json::detail::write_record_members(sink, *alt.form, payload);
    return;
  }
}
void write_flat_report(Sink& sink, const void* in) { json::detail::write_variant(sink, skills_report(), in); }
constexpr Codec flat_report_codec{&read_flat_report, &write_flat_report, &write_flat_report_members};

constexpr Field skills_fields[] = {
    field<&NativeSkillsEvidence::source>("source"),
    field<&NativeSkillsEvidence::coverage>("coverage"),
    field<&NativeSkillsEvidence::observed_at_ms>("observed_at_ms"),
    field<&NativeSkillsEvidence::report>({}, flatten, with<flat_report_codec>),
};
constexpr Record skills_evidence{"NativeSkillsEvidence", skills_fields, Unknown::skip};

// ------------------------------------------------------------ first Lab tool call, pinned, background

constexpr Field bridge_call_fields[] = {
    field<&LabBridgeCall::tool>("tool"),
    field<&LabBridgeCall::turn_id>("turn_id"),
    field<&LabBridgeCall::observed_at_ms>("observed_at_ms"),
};
constexpr Record lab_bridge_call{"LabBridgeCall", bridge_call_fields, Unknown::skip};

constexpr Field pinned_report_fields[] = {
    field<&PinnedResourceReport::capture_id>("capture_id"),
    field<&PinnedResourceReport::skill_catalog>("skill_catalog"),
    field<&PinnedResourceReport::discovered_skills>("discovered_skills"),
    field<&PinnedResourceReport::input_written_turns>("input_written_turns"),
    field<&PinnedResourceReport::input_written_turns_truncated>("input_written_turns_truncated", defaulted),
    field<&PinnedResourceReport::mcp_servers>("mcp_servers"),
    field<&PinnedResourceReport::full_skill_content_loaded>("full_skill_content_loaded", defaulted),
};
constexpr Record pinned_report{"PinnedResourceReport", pinned_report_fields, Unknown::skip};

constexpr Field pinned_fields[] = {
    field<&PinnedToolEvidence::frozen>("frozen"),
    field<&PinnedToolEvidence::report>("report", defaulted),
    field<&PinnedToolEvidence::observed_at_ms>("observed_at_ms", defaulted),
};
constexpr Record pinned_evidence{"PinnedToolEvidence", pinned_fields, Unknown::skip};

constexpr Field background_task_fields[] = {
    field<&NativeBackgroundTask::native_task_id>("native_task_id"),
    field<&NativeBackgroundTask::status>("status"),
    field<&NativeBackgroundTask::task_type>("task_type"),
    field<&NativeBackgroundTask::tool_use_id>("tool_use_id"),
    field<&NativeBackgroundTask::started_at_ms>("started_at_ms"),
    field<&NativeBackgroundTask::observed_at_ms>("observed_at_ms"),
    field<&NativeBackgroundTask::ended_at_ms>("ended_at_ms"),
};
constexpr Record background_task{"NativeBackgroundTask", background_task_fields, Unknown::skip};

constexpr Field background_fields[] = {
    field<&NativeBackgroundEvidence::incomplete>("incomplete"),
    field<&NativeBackgroundEvidence::tasks>("tasks"),
};
constexpr Record background_evidence{"NativeBackgroundEvidence", background_fields, Unknown::skip};

// ------------------------------------------------------------ the whole evidence

constexpr Field tool_evidence_fields[] = {
    field<&AttemptToolEvidence::projection>("projection"),
    field<&AttemptToolEvidence::mcp>("mcp"),
    field<&AttemptToolEvidence::skills>("skills"),
    field<&AttemptToolEvidence::lab_bridge_first_call>("lab_bridge_first_call"),
    field<&AttemptToolEvidence::pinned>("pinned", defaulted, omit_if_none),
    field<&AttemptToolEvidence::background>("background", defaulted, omit_if_none),
    field<&AttemptToolEvidence::quota>("quota", defaulted, omit_if_none),
};
constexpr Record attempt_tool_evidence{"AttemptToolEvidence", tool_evidence_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<LaunchToolProjection>) { return launch_projection; }
const json::Record& describe(json::of<ToolProjection>) { return tool_projection; }
const json::Record& describe(json::of<NativeMcpServerEvidence>) { return mcp_server; }
const json::Record& describe(json::of<NativeMcpEvidence>) { return mcp_evidence; }
const json::Record& describe(json::of<NativeSkillsEvidence>) { return skills_evidence; }
const json::Record& describe(json::of<LabBridgeCall>) { return lab_bridge_call; }
const json::Record& describe(json::of<PinnedResourceReport>) { return pinned_report; }
const json::Record& describe(json::of<PinnedToolEvidence>) { return pinned_evidence; }
const json::Record& describe(json::of<NativeBackgroundTask>) { return background_task; }
const json::Record& describe(json::of<NativeBackgroundEvidence>) { return background_evidence; }
const json::Record& describe(json::of<AttemptToolEvidence>) { return attempt_tool_evidence; }

}  // namespace korvelin::collab::tool_evidence

namespace korvelin::json::detail {

void CodecFor<collab::tool_evidence::McpStartupStatus>::read(ReadCtx& ctx, void* out) {
  if (ctx.src->peek() != Token::String) ctx.src->invalid_type("a string");
  const std::string text = ctx.src->take_string();
  for (std::size_t k = 0; k < std::size(collab::tool_evidence::mcp_startup_status_words); ++k) {
    if (collab::tool_evidence::mcp_startup_status_words[k] == text) {
      *static_cast<collab::tool_evidence::McpStartupStatus*>(out) =
          static_cast<collab::tool_evidence::McpStartupStatus>(k);
      return;
    }
  }
  ctx.src->fail_data(std::string(collab::tool_evidence::unknown_mcp_startup_status));
}

void CodecFor<collab::tool_evidence::McpStartupStatus>::write(Sink& sink, const void* in) {
  const auto index = static_cast<std::size_t>(*static_cast<const collab::tool_evidence::McpStartupStatus*>(in));
  sink.string(collab::tool_evidence::mcp_startup_status_words[index]);
}

}  // namespace korvelin::json::detail
