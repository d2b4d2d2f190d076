#pragma once
// The service-wide limits on agent processes that the admission pool applies:
// one cap on all live processes, one per listed instance of a project, one
// per listed runtime. Stored as the `limits` of concurrency.json and sent in
// the concurrency update; absent limits restrict nothing.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::admission_pool {

struct InstanceConcurrencyLimit {
  std::string project_id;
  std::string instance_id;
  std::uint32_t max_concurrent = 0;
  bool operator==(const InstanceConcurrencyLimit&) const = default;
};
const json::Record& describe(json::of<InstanceConcurrencyLimit>);

struct ConcurrencyLimits {
  std::optional<std::uint32_t> max_live_processes;  // none: no global cap
  std::vector<InstanceConcurrencyLimit> instance_limits;
  std::map<std::string, std::uint32_t> runtime_limits;  // runtime id → cap, byte order
  bool operator==(const ConcurrencyLimits&) const = default;

  // `InvalidInput` at the first broken rule: a cap of 0 anywhere, a project,
  // instance or runtime id that is not an identifier of at most 512 bytes
  // (white space of any kind is refused), or a project and instance pair
  // named twice.
  std::expected<void, vocab::CollaborationErrorKind> validate() const;
};
const json::Record& describe(json::of<ConcurrencyLimits>);

}  // namespace korvelin::collab::admission_pool
