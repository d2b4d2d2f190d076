#include "korvelin-collaboration/admission_pool/concurrency_limits.hpp"

#include <algorithm>

#include "korvelin-support/json/table.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::collab::admission_pool {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field instance_limit_fields[] = {
    field<&InstanceConcurrencyLimit::project_id>("project_id"),
    field<&InstanceConcurrencyLimit::instance_id>("instance_id"),
    field<&InstanceConcurrencyLimit::max_concurrent>("max_concurrent"),
};
constexpr Record instance_limit{"InstanceConcurrencyLimit", instance_limit_fields, Unknown::refuse};

constexpr Field limits_fields[] = {
    field<&ConcurrencyLimits::max_live_processes>("max_live_processes", defaulted),
    field<&ConcurrencyLimits::instance_limits>("instance_limits", defaulted),
    field<&ConcurrencyLimits::runtime_limits>("runtime_limits", defaulted),
};
constexpr Record limits{"ConcurrencyLimits", limits_fields, Unknown::refuse};

}  // namespace

const json::Record& describe(json::of<InstanceConcurrencyLimit>) { return instance_limit; }
const json::Record& describe(json::of<ConcurrencyLimits>) { return limits; }

std::expected<void, vocab::CollaborationErrorKind> ConcurrencyLimits::validate() const {
  const auto invalid = std::unexpected(vocab::CollaborationErrorKind::InvalidInput);
  if (max_live_processes == 0u) return invalid;
  for (auto it = instance_limits.begin(); it != instance_limits.end(); ++it) {
    if (!vocab::identity::is_valid_id(it->project_id) || !vocab::identity::is_valid_id(it->instance_id) ||
        it->max_concurrent == 0) {
      return invalid;
    }
    const bool named_before = std::any_of(instance_limits.begin(), it, [&](const InstanceConcurrencyLimit& earlier) {
      return earlier.project_id == it->project_id && earlier.instance_id == it->instance_id;
    });
    if (named_before) return invalid;
  }
  for (const auto& [runtime, cap] : runtime_limits) {
    if (!vocab::identity::is_valid_id(runtime) || cap == 0) return invalid;
  }
  return {};
}

}  // namespace korvelin::collab::admission_pool
