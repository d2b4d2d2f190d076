#pragma once
// The user's settings for the admission pool: kept in concurrency.json in the
// private state directory, loaded once when the project registry opens, read
// with the pool's usage and changed by idempotent, versioned updates. An
// accepted change is saved to the file first and only then handed to the
// pool; the file keeps a journal of the accepted commands by id, so that a
// repeated command answers the current view instead of applying twice.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "korvelin-collaboration/admission_pool/admission_pool.hpp"
#include "korvelin-collaboration/admission_pool/concurrency_settings.hpp"
#include "korvelin-support/json/error.hpp"
#include "korvelin-support/poisonable.hpp"
#include "korvelin-web/service/error.hpp"

namespace korvelin::web::service::concurrency {

namespace admission = collab::admission_pool;

inline constexpr std::string_view kFileName = "concurrency.json";
inline constexpr std::size_t kMaxFileBytes = 1'048'576;

// The live settings: the same three values as the file, behind one lock that
// also serialises the file write and the pool's configuration of a change.
class ConcurrencySettings {
 public:
  using Locked = support::Poisonable<admission::Saved>::Locked;

  ConcurrencySettings(std::filesystem::path path, std::shared_ptr<admission::AdmissionPool> pool, admission::Saved saved)
      : path_(std::move(path)), pool_(std::move(pool)), state_(std::move(saved)) {}

  const std::filesystem::path& path() const { return path_; }
  // The pool these settings configure, shared with the engines.
  const std::shared_ptr<admission::AdmissionPool>& pool() const { return pool_; }
  // Storage when a holder failed.
  std::expected<Locked, ServiceError> lock();
  void poison_for_test() { state_.poison(); }

 private:
  std::filesystem::path path_;
  std::shared_ptr<admission::AdmissionPool> pool_;
  support::Poisonable<admission::Saved> state_;
};

// Reads concurrency.json from the private state directory (missing: version
// 0, no limits, no journal) and configures a new admission pool with it. A
// linked, hard-linked, oversized or unreadable file, or a directory in its
// place, is Storage; limits that break the pool's rules fail as the pool's
// check does.
std::expected<std::shared_ptr<ConcurrencySettings>, ServiceError> load_settings(
    const std::filesystem::path& private_state);

// {"usage": the pool's usage, "version": the version in decimal digits}, keys
// in byte order at every level.
std::expected<json::Value, ServiceError> read_view(ConcurrencySettings& settings);

// Applies one change: a repeated command answers the current view, a new one
// must name the current version. The file keeps its size by dropping the
// oldest journal entries, never the newest.
std::expected<json::Value, ServiceError> update(ConcurrencySettings& settings, const admission::Update& change);

}  // namespace korvelin::web::service::concurrency
