#include "korvelin-web/agents/no_runtime_host.hpp"

#include <nlohmann/json.hpp>

namespace korvelin::web::agents {

using Kind = collab::engine::Kind;

namespace {

// A runtime without a catalog entry can neither be launched nor resumed.
collab::engine::HostFailure no_catalog_entry() { return {Kind::UnsupportedConfiguration, ""}; }

constexpr std::string_view kUnprobed = "native version unprobed";

}  // namespace

collab::engine::LaunchReadiness NoRuntimeHost::readiness(const AgentInstance& instance) {
  return {"unsupported", "目录中已没有 Agent「" + std::string(instance.runtime.fmt()) +
                             "」：自定义条目可能已删除或未能加载。实例保留，不会改用其他运行时。"};
}

// Without a resource library no selection can be frozen or checked.
std::expected<collab::engine::FrozenResourceSet, Kind> NoRuntimeHost::freeze_resource_selection(
    const collab::engine::ResourceOwner&, const json::Value&) {
  return std::unexpected(Kind(Kind::UnsupportedConfiguration));
}

std::expected<collab::engine::FrozenResourceSet, Kind> NoRuntimeHost::freeze_pinned_resources(
    const collab::engine::ResourceOwner&, std::string_view, const json::Value&) {
  return std::unexpected(Kind(Kind::UnsupportedConfiguration));
}

std::expected<void, Kind> NoRuntimeHost::verify_frozen_resources(const collab::engine::ResourceOwner&,
                                                                 const collab::engine::FrozenResourceSet&) {
  return std::unexpected(Kind(Kind::UnsupportedConfiguration));
}

std::expected<collab::engine::SkillDocument, Kind> NoRuntimeHost::load_skill_file(std::string_view,
                                                                                  std::optional<std::string_view>) {
  return std::unexpected(Kind(Kind::NotFound));
}

std::expected<std::unique_ptr<collab::engine::NativeChannel>, collab::engine::HostFailure> NoRuntimeHost::open_session(
    NativeLaunchRequest) {
  return std::unexpected(no_catalog_entry());
}

std::expected<std::unique_ptr<collab::engine::NativeChannel>, collab::engine::HostFailure>
NoRuntimeHost::open_session_forked(NativeLaunchRequest, std::string) {
  return std::unexpected(no_catalog_entry());
}

std::optional<collab::engine::ProcessExit> NoRuntimeHost::wait_process_closed(const collab::engine::ProcessKey&,
                                                                              std::chrono::milliseconds) {
  return collab::engine::ProcessExit(json::Value::object());
}

std::expected<void, Kind> NoRuntimeHost::confirm_acp_resume(const collab::engine::ResumeBinding&) {
  return std::unexpected(Kind(Kind::UnsupportedConfiguration));
}

std::string NoRuntimeHost::native_version(const AgentInstance&) { return std::string(kUnprobed); }

std::expected<std::string, collab::engine::HostFailure> NoRuntimeHost::probe_native_version(const AgentInstance&) {
  return std::string(kUnprobed);
}

collab::engine::CompactionVerdict NoRuntimeHost::compaction_notice(const AgentInstance&, ControlMode, bool) {
  return {"", false};
}

std::string NoRuntimeHost::restart_advice(const AgentInstance&, const std::vector<std::string>&, bool) {
  return "unsupported";
}

collab::engine::ModelChoiceSupport NoRuntimeHost::model_choice_support(const AgentInstance&, const ProjectLocation&) {
  return collab::engine::ModelChoiceSupport({{"model_switch", false}, {"integrated", false}});
}

}  // namespace korvelin::web::agents
