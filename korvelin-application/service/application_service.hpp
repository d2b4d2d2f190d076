#pragma once
// The application service of one conversation: the only way its task store
// (`lab.sqlite`) changes. It holds the store's connection, the principal
// registry it shares with the engine and the engine's command policy, and
// turns a caller key into the acting principal for every operation.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "korvelin-application/records.hpp"
#include "korvelin-application/service/principals.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-domain/principal.hpp"

namespace korvelin::application {

struct ApplicationService {
  ApplicationService(sqlite::TaskStore task_store, std::shared_ptr<PrincipalRegistry> registry,
                     std::shared_ptr<std::atomic<bool>> handoff_pending)
      : store(std::move(task_store)),
        principals(std::move(registry)),
        policy(store.project_id, std::move(handoff_pending)) {}

  const std::string& project_id() const { return store.project_id; }

  sqlite::TaskStore store;
  std::shared_ptr<PrincipalRegistry> principals;
  ChannelCommandPolicy policy;
};

// The principal registered under `caller_key`: Forbidden when none is,
// ProjectMismatch when it acts for another project, InvalidInput when its
// subject or a role id is not an identifier.
Result<domain::Principal> resolve_principal(const ApplicationService& service, std::string_view caller_key);

// The principal under `caller_key`, which must be the dispatcher
// (Forbidden otherwise).
Result<domain::Principal> resolve_dispatcher(const ApplicationService& service, std::string_view caller_key);

// PolicyDenied when the engine's policy refuses the action.
Result<void> check_policy(const ApplicationService& service, const domain::Principal& principal,
                          const PolicyAction& action);

}  // namespace korvelin::application
