#pragma once
// The user's settings for the admission pool: kept in concurrency.json in the
// private state directory, loaded once when the project registry opens,
// shown with the pool's usage at GET /api/v1/service/concurrency and changed
// by an idempotent, versioned PUT on the same path. An accepted change is
// saved to the file first and only then handed to the pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "korvelin-collaboration/admission_pool/admission_pool.hpp"
#include "korvelin-collaboration/admission_pool/concurrency_settings.hpp"
#include "korvelin-support/json/error.hpp"
#include "korvelin-support/poisonable.hpp"
#include "korvelin-web/api_error.hpp"
#include "korvelin-web/server/blocking_pool.hpp"
#include "korvelin-web/server/router.hpp"

namespace korvelin::web::concurrency {

inline constexpr std::string_view kFileName = "concurrency.json";
inline constexpr std::size_t kMaxFileBytes = 1'048'576;

// The live settings: the same three values as the file, behind one lock that
// also serialises the file write and the pool's configuration of a change.
class ConcurrencySettings {
 public:
  using Locked = support::Poisonable<collab::admission_pool::Saved>::Locked;

  ConcurrencySettings(std::filesystem::path path, std::shared_ptr<collab::admission_pool::AdmissionPool> pool,
                      collab::admission_pool::Saved saved)
      : path_(std::move(path)), pool_(std::move(pool)), state_(std::move(saved)) {}

  const std::filesystem::path& path() const { return path_; }
  // The pool these settings configure, shared with the engines.
  const std::shared_ptr<collab::admission_pool::AdmissionPool>& pool() const { return pool_; }
  // "storage_error" when a holder failed.
  std::expected<Locked, ApiErrorBody> lock();
  void poison_for_test() { state_.poison(); }

 private:
  std::filesystem::path path_;
  std::shared_ptr<collab::admission_pool::AdmissionPool> pool_;
  support::Poisonable<collab::admission_pool::Saved> state_;
};

// Reads concurrency.json from the private state directory (missing: version
// 0, no limits, no journal) and configures a new admission pool with it. A
// linked, hard-linked, oversized or unreadable file, or a directory in its
// place, is "storage_error"; limits that break the pool's rules answer as the
// pool's check does.
std::expected<std::shared_ptr<ConcurrencySettings>, ApiErrorBody> load_settings(
    const std::filesystem::path& private_state);

// {"usage": the pool's usage, "version": the version in decimal digits}, keys
// in byte order at every level.
std::expected<json::Value, ApiErrorBody> read_view(ConcurrencySettings& settings);

// Applies one change: a repeated command answers the current view, a new one
// must name the current version. The file keeps its size by dropping the
// oldest journal entries, never the newest.
std::expected<json::Value, ApiErrorBody> update(ConcurrencySettings& settings,
                                                const collab::admission_pool::Update& change);

// GET and PUT /api/v1/service/concurrency. The PUT runs on `blocking`.
server::Router routes(std::shared_ptr<ConcurrencySettings> settings, server::BlockingPool& blocking);

}  // namespace korvelin::web::concurrency
