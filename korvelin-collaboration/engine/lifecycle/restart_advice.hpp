#pragma once
// The workbench's restart advice per instance: whether a running agent
// process still uses settings that changed since it started, what a restart
// would do and what stands in its way, and how the last restart choice went.
// Built from the restart records and the live sessions; changes nothing.
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/restart_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::engine::lifecycle {

inline constexpr std::string_view terminal_hint_text =
    "本机配置也影响普通终端；请自行结束并重新打开相应 Agent。已运行进程是否重读配置尚待验证。";

// "已更新：" and the labels of the categories in their order, each label
// once, joined with "、".
std::string restart_reason_text(const std::set<std::string>& categories);

struct ExecutorRun {
  std::string task_id;
  std::string run_id;
  bool operator==(const ExecutorRun&) const = default;
};
const json::Record& describe(json::of<ExecutorRun>);

// What a restart of the instance's marked sessions would do now.
struct RestartAdvice {
  std::string revision;          // decimal
  std::string instance_version;  // decimal; empty for an instance no longer kept
  std::vector<std::string> categories;
  std::string reason;
  bool native_config = false;
  std::string hot_reload;  // "requires_restart", "unknown" or "unsupported"
  bool restartable = false;
  bool turn_active = false;
  std::optional<std::string> launch_blocked;
  bool fresh_process = false;
  bool exact_resume = true;
  std::vector<ExecutorRun> executor_runs;
  std::optional<std::string> terminal_hint;
  bool operator==(const RestartAdvice&) const = default;
};
const json::Record& describe(json::of<RestartAdvice>);

// The instance's restart request as the workbench shows it.
struct RestartRequestView {
  std::string command_id;
  lab_state::RestartWhen when = lab_state::RestartWhen::Now;
  lab_state::RestartState state = lab_state::RestartState::Scheduled;
  std::optional<std::string> reason;
  std::string target_revision;  // decimal
  std::optional<std::string> session_id;
  std::optional<std::string> old_attempt_id;
  std::optional<std::string> new_attempt_id;
  bool fresh_process = false;
  bool native_confirmed = false;
  bool operator==(const RestartRequestView&) const = default;
};
const json::Record& describe(json::of<RestartRequestView>);

struct InstanceRestart {
  std::string instance_id;
  std::optional<RestartAdvice> pending;
  std::optional<RestartRequestView> request;
  bool operator==(const InstanceRestart&) const = default;
};
const json::Record& describe(json::of<InstanceRestart>);

// One entry per instance with an advice or a request to show, by instance
// id. NotFound for a closed engine; the state read's and the session
// checks' kinds, and the resume model check's.
std::expected<std::vector<InstanceRestart>, Kind> restart_advice(Engine& engine);

}  // namespace korvelin::collab::engine::lifecycle
