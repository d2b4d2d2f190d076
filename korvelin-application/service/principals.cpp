#include "korvelin-application/service/principals.hpp"

#include <mutex>

namespace korvelin::application {

namespace cmd = domain::command;
namespace role = domain::role;

void PrincipalRegistry::register_principal(std::string key, domain::Principal principal) {
  std::unique_lock lock(mutex_);
  entries_.insert_or_assign(std::move(key), std::move(principal));
}

std::optional<domain::Principal> PrincipalRegistry::lookup(std::string_view key) const {
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

namespace {

bool restricted_allows(const PolicyAction& action) {
  if (const auto* command = std::get_if<std::reference_wrapper<const domain::Command>>(&action)) {
    const domain::Command& c = command->get();
    return std::holds_alternative<cmd::Handoff>(c) || std::holds_alternative<cmd::RebindCoordinator>(c);
  }
  if (const auto* change = std::get_if<std::reference_wrapper<const SessionCommand>>(&action)) {
    const SessionCommand& s = change->get();
    return std::holds_alternative<session_command::CloseAttempt>(s) ||
           std::holds_alternative<session_command::MarkInterrupted>(s);
  }
  return false;
}

}  // namespace

bool ChannelCommandPolicy::denies(const domain::Principal& principal, const PolicyAction& action) const {
  if (principal.project != project_id_) return true;
  if (restricted_ && restricted_->load() && !restricted_allows(action)) return true;
  const bool task_command = std::holds_alternative<std::reference_wrapper<const domain::Command>>(action);
  if (std::holds_alternative<role::User>(principal.role)) {
    if (!task_command) return true;
    const domain::Command& c = std::get<std::reference_wrapper<const domain::Command>>(action).get();
    return std::holds_alternative<cmd::ReopenBound>(c) || std::holds_alternative<cmd::WithdrawRun>(c) ||
           std::holds_alternative<domain::Fact>(c);
  }
  if (std::holds_alternative<role::Coordinator>(principal.role)) return !task_command;
  if (std::holds_alternative<role::Dispatcher>(principal.role)) return task_command;
  return true;
}

}  // namespace korvelin::application
