#pragma once
// The engine host of a service that has no agent runtime to offer: it knows
// no runtime at all, so it answers every question about an instance as the
// host does for a runtime without a catalog entry (no capability, no model,
// the "unsupported" readiness, an unprobed version), and refuses every
// session it is asked to open with UnsupportedConfiguration. It never
// starts a process.
#include "korvelin-collaboration/engine/native_host.hpp"

namespace korvelin::web::agents {

class NoRuntimeHost final : public collab::engine::NativeHost {
 public:
  using Kind = collab::engine::Kind;
  using AgentInstance = collab::lab_state::AgentInstance;
  using ControlMode = collab::lab_state::ControlMode;
  using HostFailure = collab::engine::HostFailure;
  using NativeChannel = collab::engine::NativeChannel;
  using NativeLaunchRequest = collab::engine::NativeLaunchRequest;
  using ProjectLocation = collab::engine::ProjectLocation;
  using NativeConfigChange = collab::engine::NativeConfigChange;

  // The readiness of every instance: "unsupported", naming its runtime.
  static collab::engine::LaunchReadiness readiness(const AgentInstance& instance);

  bool supports_pinned_profile(const AgentInstance&, bool) override { return false; }
  std::expected<collab::engine::FrozenResourceSet, Kind> freeze_resource_selection(
      const collab::engine::ResourceOwner&, const json::Value&) override;
  std::expected<collab::engine::FrozenResourceSet, Kind> freeze_pinned_resources(const collab::engine::ResourceOwner&,
                                                                                 std::string_view,
                                                                                 const json::Value&) override;
  std::expected<void, Kind> verify_frozen_resources(const collab::engine::ResourceOwner&,
                                                    const collab::engine::FrozenResourceSet&) override;
  collab::engine::LaunchReadiness launch_readiness(const AgentInstance& instance) override {
    return readiness(instance);
  }
  collab::engine::ReadinessChecker readiness_checker() override { return &NoRuntimeHost::readiness; }
  std::vector<collab::engine::ResourceCatalogEntry> resource_catalog() override { return {}; }
  std::expected<std::vector<collab::engine::ResourceCatalogEntry>, Kind> try_resource_catalog() override {
    return std::vector<collab::engine::ResourceCatalogEntry>{};
  }
  std::expected<collab::engine::SkillDocument, Kind> load_skill_file(std::string_view,
                                                                     std::optional<std::string_view>) override;
  std::expected<std::unique_ptr<NativeChannel>, HostFailure> open_session(NativeLaunchRequest request) override;
  std::expected<std::unique_ptr<NativeChannel>, HostFailure> open_session_forked(NativeLaunchRequest request,
                                                                                 std::string fork_source) override;
  // No process of this host exists; an unknown key has nothing left running.
  std::optional<collab::engine::ProcessExit> wait_process_closed(const collab::engine::ProcessKey&,
                                                                 std::chrono::milliseconds) override;
  std::expected<void, Kind> confirm_acp_resume(const collab::engine::ResumeBinding&) override;
  std::string native_version(const AgentInstance&) override;
  std::expected<std::string, HostFailure> probe_native_version(const AgentInstance&) override;
  collab::engine::RuntimeLaunchPlan runtime_launch(const AgentInstance&, bool) override { return nullptr; }
  collab::engine::RuntimeLaunchPlan runtime_launch_for(const AgentInstance&, bool, std::string_view) override {
    return nullptr;
  }
  std::optional<std::string> native_current_model(const AgentInstance&, std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::string> profile_current_model(const AgentInstance&, const ProjectLocation&) override {
    return std::nullopt;
  }
  std::optional<collab::engine::NativeSettingsMenu> settings_menu(const AgentInstance&,
                                                                  const ProjectLocation&) override {
    return std::nullopt;
  }
  bool supports_summary_only(const AgentInstance&) override { return false; }
  collab::engine::CompactionVerdict compaction_notice(const AgentInstance&, ControlMode, bool) override;
  bool supports_control_mode(const AgentInstance&, ControlMode) override { return false; }
  bool owns_native_config(const AgentInstance&, std::string_view) override { return false; }
  bool owns_native_config_pair(const AgentInstance&, std::string_view, std::string_view) override { return false; }
  bool native_config_reloads_live(const AgentInstance&, const NativeConfigChange&, std::string_view) override {
    return false;
  }
  std::string restart_advice(const AgentInstance&, const std::vector<std::string>&, bool) override;
  bool supports_lab_tools(const AgentInstance&) override { return false; }
  bool supports_exact_resume(const AgentInstance&) override { return false; }
  bool supports_idle_parking(const AgentInstance&) override { return false; }
  // Neither model switching nor an integrated model menu.
  collab::engine::ModelChoiceSupport model_choice_support(const AgentInstance&, const ProjectLocation&) override;
  bool config_change_affects(const AgentInstance&, const NativeConfigChange&, std::string_view) override {
    return false;
  }
  bool config_change_shared(const AgentInstance&, const NativeConfigChange&, std::string_view) override {
    return false;
  }
  bool restart_applies_settings(const AgentInstance&) override { return false; }
};

}  // namespace korvelin::web::agents
