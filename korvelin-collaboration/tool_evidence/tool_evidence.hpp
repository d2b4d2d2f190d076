#pragma once
// What one attempt really had in the way of tools: how the Lab projected its
// bridge, MCP servers and skills into the launch, what the agent reported
// about its MCP servers, skills, pinned resources and background tasks, the
// first Lab tool call, and the usage-quota evidence. Kept as the
// `tool_evidence` of the attempt's observation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelin-application/tool_resources.hpp"
#include "korvelin-collaboration/pricing/native_quota.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/channel_types.hpp"

namespace korvelin::collab::tool_evidence {

// ------------------------------------------------------------ launch projection

enum class LabBridgeProjection : std::uint8_t { configured, disabled };
inline constexpr std::string_view lab_bridge_projection_words[] = {"configured", "disabled"};
inline constexpr json::Words lab_bridge_projection_table{"LabBridgeProjection", lab_bridge_projection_words};
constexpr const json::Words& describe(json::of<LabBridgeProjection>) { return lab_bridge_projection_table; }

enum class ResourceInheritance : std::uint8_t { inherited, disabled, inherited_plus_pinned };
inline constexpr std::string_view resource_inheritance_words[] = {"inherited", "disabled", "inherited_plus_pinned"};
inline constexpr json::Words resource_inheritance_table{"ResourceInheritance", resource_inheritance_words};
constexpr const json::Words& describe(json::of<ResourceInheritance>) { return resource_inheritance_table; }

// The projection's only source: the one the Lab applied at launch.
enum class ToolProjectionSource : std::uint8_t { lab_launch };
inline constexpr std::string_view tool_projection_source_words[] = {"lab_launch"};
inline constexpr json::Words tool_projection_source_table{"ToolProjectionSource", tool_projection_source_words};
constexpr const json::Words& describe(json::of<ToolProjectionSource>) { return tool_projection_source_table; }

struct LaunchToolProjection {
  std::optional<LabBridgeProjection> lab_bridge;
  std::optional<ResourceInheritance> external_mcp;
  std::optional<ResourceInheritance> skills;
  bool operator==(const LaunchToolProjection&) const = default;
};
const json::Record& describe(json::of<LaunchToolProjection>);

// The launch projection laid into the same object as its source and time.
struct ToolProjection {
  ToolProjectionSource source = ToolProjectionSource::lab_launch;
  LaunchToolProjection projection;
  std::optional<std::uint64_t> observed_at_ms;
  bool operator==(const ToolProjection&) const = default;
};
const json::Record& describe(json::of<ToolProjection>);

// ------------------------------------------------------------ MCP servers

enum class McpEvidenceSource : std::uint8_t { codex_startup_status };
inline constexpr std::string_view mcp_evidence_source_words[] = {"codex_startup_status"};
inline constexpr json::Words mcp_evidence_source_table{"McpEvidenceSource", mcp_evidence_source_words};
constexpr const json::Words& describe(json::of<McpEvidenceSource>) { return mcp_evidence_source_table; }

enum class ReportedOnlyCoverage : std::uint8_t { reported_only };
inline constexpr std::string_view reported_only_coverage_words[] = {"reported_only"};
inline constexpr json::Words reported_only_coverage_table{"ReportedOnlyCoverage", reported_only_coverage_words};
constexpr const json::Words& describe(json::of<ReportedOnlyCoverage>) { return reported_only_coverage_table; }

// The Codex agent's startup status of one MCP server; any other text is
// refused with "unknown MCP startup status".
enum class McpStartupStatus : std::uint8_t { starting, ready, failed, cancelled };
inline constexpr std::string_view mcp_startup_status_words[] = {"starting", "ready", "failed", "cancelled"};
inline constexpr std::string_view unknown_mcp_startup_status = "unknown MCP startup status";

struct NativeMcpServerEvidence {
  std::string name;
  McpStartupStatus status = McpStartupStatus::starting;
  std::optional<std::uint64_t> observed_at_ms;
  bool operator==(const NativeMcpServerEvidence&) const = default;
};
const json::Record& describe(json::of<NativeMcpServerEvidence>);

struct NativeMcpEvidence {
  McpEvidenceSource source = McpEvidenceSource::codex_startup_status;
  ReportedOnlyCoverage coverage = ReportedOnlyCoverage::reported_only;
  std::vector<NativeMcpServerEvidence> servers;  // by first report; at most 128
  bool operator==(const NativeMcpEvidence&) const = default;
};
const json::Record& describe(json::of<NativeMcpEvidence>);

// ------------------------------------------------------------ skills

// The report itself is shared with the pi channel, which builds it.
using vocab::channel_skills::NativeSkillEntry;
using vocab::channel_skills::NativeSkillOrigin;
using vocab::channel_skills::NativeSkillScope;
using vocab::channel_skills::NativeSkillsFailureReason;
using vocab::channel_skills::NativeSkillsReport;
namespace native_skills_report = vocab::channel_skills::native_skills_report;

enum class SkillsEvidenceSource : std::uint8_t { pi_get_commands };
inline constexpr std::string_view skills_evidence_source_words[] = {"pi_get_commands"};
inline constexpr json::Words skills_evidence_source_table{"SkillsEvidenceSource", skills_evidence_source_words};
constexpr const json::Words& describe(json::of<SkillsEvidenceSource>) { return skills_evidence_source_table; }

enum class CommandCatalogCoverage : std::uint8_t { command_catalog };
inline constexpr std::string_view command_catalog_coverage_words[] = {"command_catalog"};
inline constexpr json::Words command_catalog_coverage_table{"CommandCatalogCoverage", command_catalog_coverage_words};
constexpr const json::Words& describe(json::of<CommandCatalogCoverage>) { return command_catalog_coverage_table; }

// The report is laid into the same object, after the evidence's own members.
struct NativeSkillsEvidence {
  SkillsEvidenceSource source = SkillsEvidenceSource::pi_get_commands;
  CommandCatalogCoverage coverage = CommandCatalogCoverage::command_catalog;
  std::optional<std::uint64_t> observed_at_ms;
  NativeSkillsReport report;
  bool operator==(const NativeSkillsEvidence&) const = default;
};
const json::Record& describe(json::of<NativeSkillsEvidence>);

// ------------------------------------------------------------ first Lab tool call

struct LabBridgeCall {
  std::string tool;
  std::string turn_id;
  std::optional<std::uint64_t> observed_at_ms;
  bool operator==(const LabBridgeCall&) const = default;
};
const json::Record& describe(json::of<LabBridgeCall>);

// ------------------------------------------------------------ pinned resources

struct PinnedResourceReport {
  std::string capture_id;
  std::string skill_catalog;
  std::vector<std::string> discovered_skills;
  std::vector<std::string> input_written_turns;
  bool input_written_turns_truncated = false;
  std::vector<std::string> mcp_servers;
  std::optional<bool> full_skill_content_loaded;  // none: the session did not say
  bool operator==(const PinnedResourceReport&) const = default;
};
const json::Record& describe(json::of<PinnedResourceReport>);

struct PinnedToolEvidence {
  application::FrozenToolSet frozen;
  std::optional<PinnedResourceReport> report;
  std::optional<std::uint64_t> observed_at_ms;
  bool operator==(const PinnedToolEvidence&) const = default;
};
const json::Record& describe(json::of<PinnedToolEvidence>);

// ------------------------------------------------------------ background tasks

using vocab::channel_types::NativeBackgroundTaskStatus;

struct NativeBackgroundTask {
  std::string native_task_id;
  NativeBackgroundTaskStatus status = NativeBackgroundTaskStatus::unknown;
  std::optional<std::string> task_type;
  std::optional<std::string> tool_use_id;
  std::optional<std::uint64_t> started_at_ms;
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<std::uint64_t> ended_at_ms;
  bool operator==(const NativeBackgroundTask&) const = default;
};
const json::Record& describe(json::of<NativeBackgroundTask>);

struct NativeBackgroundEvidence {
  bool incomplete = false;  // the list may not hold every background task
  std::vector<NativeBackgroundTask> tasks;
  bool operator==(const NativeBackgroundEvidence&) const = default;
};
const json::Record& describe(json::of<NativeBackgroundEvidence>);

// ------------------------------------------------------------ the whole evidence

// The first four members are written as null when none, the last three
// only when present (the store's quota queries rely on `quota` being an
// object whenever the attempt has quota evidence).
struct AttemptToolEvidence {
  std::optional<ToolProjection> projection;
  std::optional<NativeMcpEvidence> mcp;
  std::optional<NativeSkillsEvidence> skills;
  std::optional<LabBridgeCall> lab_bridge_first_call;  // the first call stays
  std::optional<PinnedToolEvidence> pinned;
  std::optional<NativeBackgroundEvidence> background;
  std::optional<pricing::NativeQuotaEvidence> quota;
  bool operator==(const AttemptToolEvidence&) const = default;
};
const json::Record& describe(json::of<AttemptToolEvidence>);

}  // namespace korvelin::collab::tool_evidence

// A startup status is a JSON string holding its text.
template <>
struct korvelin::json::detail::CodecFor<korvelin::collab::tool_evidence::McpStartupStatus> {
  static void read(ReadCtx& ctx, void* out);
  static void write(Sink& sink, const void* in);
  static constexpr Codec codec{&read, &write};
};
