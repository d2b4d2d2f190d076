#pragma once
// What the workbench shows of the coordinator's own agent: the native slash
// commands the user may send it ("coordinator_commands") and whether its
// context can be compacted now ("compaction" and "compaction_reason" of
// "coordinator_context"). The commands come from what the coordinator's
// live session reported or, failing that, from a fixed table by runtime;
// the verdict comes from the agent host. Neither ever fails: whatever
// cannot be read gives the empty list or a refusing verdict.
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/native_host.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::engine {

// `CoordinatorCommand` (engine.hpp) in its JSON form: name, description,
// kind and hint (null when none).
const json::Record& describe(json::of<CoordinatorCommand>);

// The fixed commands of a runtime family ("codex", "claude" or a custom
// runtime id), matched after trimming white space and lower-casing ASCII
// letters; a family the table does not name gets the generic "compact".
std::vector<CoordinatorCommand> native_command_table(std::string_view family);

// The menu the coordinator instance's live session reported when it is not
// empty, else the table row of the coordinator's runtime. Empty when the
// engine is closed, the state cannot be read, there is no coordinator or
// its instance is unknown.
std::vector<CoordinatorCommand> coordinator_native_commands(Engine& engine);

inline constexpr std::string_view kCompactionStateUnreadable = "无法读取主控配置，已保留当前上下文。";
inline constexpr std::string_view kCompactionNoCoordinator = "尚未选择主控，无法判断上下文压缩能力。";
inline constexpr std::string_view kCompactionInstanceMissing = "主控实例不可用，已保留当前上下文。";

// The host's verdict for the coordinator's instance in the conversation's
// control mode, restricted when the coordinator's live session runs
// restricted turns; a refusing verdict with its reason when the engine is
// closed, the state cannot be read, there is no coordinator or its
// instance is unknown.
CompactionVerdict coordinator_compaction_verdict(Engine& engine);

}  // namespace korvelin::collab::engine
