#pragma once
// What the read-only runtime views of a project need of the open projects and
// of a conversation's engine, and the one way every view is read: find the
// open project, then read the engine's view under the engine's lock. The
// routes run the read on the blocking pool holding one of the project's
// store-work permits.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-support/poisonable.hpp"
#include "korvelin-vocab/collaboration_error.hpp"
#include "korvelin-web/exec/async_semaphore.hpp"
#include "korvelin-web/service/error.hpp"
#include "korvelin-web/service/runtime_view_records.hpp"

namespace korvelin::web::service {

// The processes that belong to an observation, sampled on request (this
// blocks). None when the sampler is off or cannot read, which leaves the
// answer without a reading.
class ObservedProcesses {
 public:
  virtual ~ObservedProcesses() = default;
  virtual std::optional<ProcessResourceReading> sample() = 0;
};

// Which agent process belongs to a scope now, and its processes while it
// lives. Two observations are the same only when every member is, the
// processes compared by identity.
struct ProcessObservation {
  ProcessOwnership owner;
  std::shared_ptr<ObservedProcesses> processes;  // present only while the process lives
  bool operator==(const ProcessObservation&) const = default;
};

// A conversation engine's read-only views at a scope; called with the
// engine's lock held.
class RuntimeViewEngine {
 public:
  virtual ~RuntimeViewEngine() = default;
  virtual std::expected<NativeBackgroundView, vocab::CollaborationErrorKind> native_background_view(
      const ViewScope& scope) = 0;
  virtual std::expected<NativeQuotaView, vocab::CollaborationErrorKind> native_quota_view(const ViewScope& scope) = 0;
  virtual std::expected<ProcessObservation, vocab::CollaborationErrorKind> process_observation(
      const ViewScope& scope) = 0;
};

// An open project's primary scope as the views use it: its engine behind the
// engine lock, and its 64 store-work permits.
struct RuntimeViewContext {
  std::shared_ptr<support::Poisonable<std::shared_ptr<RuntimeViewEngine>>> engine;
  std::shared_ptr<exec::AsyncSemaphore> store_permits;
};

class RuntimeViewProjects {
 public:
  virtual ~RuntimeViewProjects() = default;
  // The project's open scope: ProjectNotOpen when it is not open, Storage
  // for a broken map.
  virtual std::expected<RuntimeViewContext, ServiceError> require_open_project(std::string_view project_id) = 0;
};

// The open projects of a service that has opened none: every project is
// answered as not open.
class NoOpenRuntimeViews final : public RuntimeViewProjects {
 public:
  std::expected<RuntimeViewContext, ServiceError> require_open_project(std::string_view) override {
    return std::unexpected(ServiceError::ProjectNotOpen);
  }
};

namespace runtime_views {

// One read of the engine under its lock: Storage for a poisoned engine lock,
// the engine's failure carried.
template <class T>
std::expected<T, ServiceError> read_engine(const RuntimeViewContext& context,
                                           const std::function<std::expected<T, vocab::CollaborationErrorKind>(RuntimeViewEngine&)>& read) {
  auto locked = context.engine->lock();
  // Spelt with Kind: GCC 12 fails on a `using enum` name inside a template.
  if (!locked) return std::unexpected(ServiceError::Kind::Storage);
  auto view = read(***locked);
  if (!view) return std::unexpected(ServiceError::collaboration(view.error()));
  return std::move(*view);
}

}  // namespace runtime_views
}  // namespace korvelin::web::service
