#include "korvelin-collaboration/engine/native_commands.hpp"

#include <memory>
#include <span>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::engine {

namespace {

using namespace json::table;

constexpr json::Field command_fields[] = {
    field<&CoordinatorCommand::name>("name"),
    field<&CoordinatorCommand::description>("description"),
    field<&CoordinatorCommand::kind>("kind"),
    field<&CoordinatorCommand::hint>("hint", defaulted),
};
constexpr json::Record command_record{"CoordinatorCommand", command_fields, json::Unknown::skip};

struct TableEntry {
  std::string_view name;
  std::optional<std::string_view> hint;
  std::string_view description;
};

constexpr TableEntry codex_commands[] = {
    {"compact", std::nullopt, "压缩当前线程上下文，保留核心工作记忆"},
    {"review", "[branch]", "审查当前未提交改动或指定分支"},
};
constexpr TableEntry claude_commands[] = {
    {"compact", "[focus]", "压缩当前会话上下文，保留核心工作记忆"},
    {"review", std::nullopt, "审查当前代码改动"},
    {"init", std::nullopt, "初始化项目 CLAUDE.md 上下文文档"},
    {"context", std::nullopt, "查看当前上下文窗口使用情况"},
    {"cost", std::nullopt, "查看当前会话 Token 与费用统计"},
    {"doctor", std::nullopt, "诊断 Claude Code 运行环境与配置状态"},
};
constexpr TableEntry qwen_commands[] = {
    {"compact", "[focus]", "压缩当前会话上下文（自动映射为 Qwen /compress）"},
    {"compress", "[focus]", "Qwen 原生上下文压缩命令"},
};
constexpr TableEntry generic_commands[] = {
    {"compact", "[focus]", "压缩当前会话上下文，保留核心工作记忆"},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string folded_family(std::string_view family) {
  while (!family.empty() && is_space(family.front())) family.remove_prefix(1);
  while (!family.empty() && is_space(family.back())) family.remove_suffix(1);
  std::string folded(family);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::span<const TableEntry> table_row(std::string_view family) {
  if (family == "codex") return codex_commands;
  if (family == "claude") return claude_commands;
  if (family == "qwen") return qwen_commands;
  return generic_commands;
}

// The conversation document, or none when the engine is closed or the
// document cannot be read: both views answer that case alike.
std::shared_ptr<const lab_state::LabState> readable_state(Engine& engine) {
  if (engine.closed || !engine.collab) return nullptr;
  auto state = store::load_lab_state(*engine.collab);
  return state ? std::move(*state) : nullptr;
}

}  // namespace

const json::Record& describe(json::of<CoordinatorCommand>) { return command_record; }

std::vector<CoordinatorCommand> native_command_table(std::string_view family) {
  std::vector<CoordinatorCommand> commands;
  for (const TableEntry& entry : table_row(folded_family(family))) {
    commands.push_back({std::string(entry.name), std::string(entry.description), "command",
                        entry.hint ? std::optional<std::string>(*entry.hint) : std::nullopt});
  }
  return commands;
}

std::vector<CoordinatorCommand> coordinator_native_commands(Engine& engine) {
  const auto state = readable_state(engine);
  if (!state || !state->coordinator) return {};
  const std::string& instance_id = state->coordinator->instance_id;
  if (const auto menu = engine.native_command_menus.find(instance_id);
      menu != engine.native_command_menus.end() && !menu->second.empty()) {
    return menu->second;
  }
  const auto instance = state->instances.find(instance_id);
  if (instance == state->instances.end()) return {};
  return native_command_table(instance->second.runtime.fmt());
}

CompactionVerdict coordinator_compaction_verdict(Engine& engine) {
  const auto state = readable_state(engine);
  if (!state) return {std::string(kCompactionStateUnreadable), false};
  if (!state->coordinator) return {std::string(kCompactionNoCoordinator), false};
  const auto instance = state->instances.find(state->coordinator->instance_id);
  if (instance == state->instances.end()) return {std::string(kCompactionInstanceMissing), false};
  bool restricted = false;
  if (const auto& session_id = state->coordinator->session_id) {
    if (const auto live = engine.live_sessions.find(*session_id); live != engine.live_sessions.end()) {
      restricted = live->second.restricted.value_or(false);
    }
  }
  return engine.native_host->compaction_notice(instance->second, state->mode, restricted);
}

}  // namespace korvelin::collab::engine
