#pragma once
// Two task store changes with entries of their own: withdrawing a run that
// never began (its execution messages leave the queue with it), and handing
// every task of the conversation to a new coordinator in one transaction,
// journalled so that a repeat is recognised.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/command_result.hpp"
#include "korvelin-application/service/application_service.hpp"
#include "korvelin-application/sqlite/commands.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::application {

// The reasons recorded with the commands a handoff writes.
inline constexpr std::string_view handoff_reason = "主控已切换；未开始的派发已转交，后续执行沿用任务授权入口。";
inline constexpr std::string_view rebind_coordinator_reason = "主控已切换；既有运行、结果与任务状态保持。";

struct HandoffTask {
  std::string task_id;
  std::uint64_t version = 0;  // as the caller saw the task
  bool transfer = false;      // its un-started dispatches go to the new coordinator
  bool operator==(const HandoffTask&) const = default;
};
const json::Record& describe(json::of<HandoffTask>);

// The request must carry a WithdrawRun.
Result<CommandResult> withdraw_run(ApplicationService& service, std::string_view caller_key,
                                   const sqlite::TaskCommandRequest& request);

// `tasks` must name every task of the store once, in id order.
Result<void> coordinator_handoff(ApplicationService& service, std::string_view caller_key,
                                 std::string_view command_id, const std::vector<HandoffTask>& tasks,
                                 const std::optional<std::string>& coordinator, bool seamless);

// The journal text of a handoff: [kind, tasks, coordinator or null,
// principal].
std::string coordinator_handoff_request_text(const std::vector<HandoffTask>& tasks,
                                             const std::optional<std::string>& coordinator, bool seamless,
                                             const domain::Principal& principal);

}  // namespace korvelin::application
