#pragma once
// Who may act on a conversation's task store: the registry of principals the
// engine registers under caller keys (the user, the dispatcher, coordinators,
// runs and session attempts), shared by the engine and the application
// service, and the policy that says which role may take which kind of step.
// Both live here, below the engine, because the application service must
// consult them and the engine's library sits above this one.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include "korvelin-application/session_command.hpp"
#include "korvelin-domain/principal.hpp"
#include "korvelin-domain/task_records.hpp"

namespace korvelin::application {

class PrincipalRegistry {
 public:
  // Replaces an older entry under the same key.
  void register_principal(std::string key, domain::Principal principal);
  // A copy of the principal under `key`, none when it is unknown.
  std::optional<domain::Principal> lookup(std::string_view key) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, domain::Principal, std::less<>> entries_;
};

// One step of the outbox delivery protocol (claim, writing, settling).
struct OutboxStep {};

// What the policy is asked about: a task command, an outbox step, or a
// session command.
using PolicyAction = std::variant<std::reference_wrapper<const domain::Command>, OutboxStep,
                                  std::reference_wrapper<const SessionCommand>>;

class ChannelCommandPolicy {
 public:
  // `restricted` is the engine's coordinator-handoff flag, set while a
  // handoff runs.
  ChannelCommandPolicy(std::string project_id, std::shared_ptr<std::atomic<bool>> restricted)
      : project_id_(std::move(project_id)), restricted_(std::move(restricted)) {}

  // True when the principal may not take the action.
  bool denies(const domain::Principal& principal, const PolicyAction& action) const;

 private:
  std::string project_id_;
  std::shared_ptr<std::atomic<bool>> restricted_;
};

}  // namespace korvelin::application
