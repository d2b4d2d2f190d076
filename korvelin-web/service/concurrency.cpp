#include "korvelin-web/service/concurrency.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-web/service/decimal.hpp"
#include "korvelin-web/service/private_files.hpp"

namespace korvelin::web::service::concurrency {
namespace {

namespace fs = support::fs;

std::expected<json::Value, ServiceError> view_of(const admission::Saved& saved, admission::AdmissionPool& pool) {
  auto usage = pool.snapshot();
  if (!usage) return std::unexpected(ServiceError::collaboration(usage.error()));
  json::Value view = json::Value::object();
  view["usage"] = json::to_value(*usage);
  view["version"] = std::to_string(saved.version);
  return view;
}

// Journal entries by age: accepted changes named the version they replaced,
// so the lowest expected version is the oldest (an unreadable one counts as
// the oldest of all).
std::vector<std::string> oldest_first(const admission::Saved& saved, const std::string& keep) {
  std::vector<std::pair<std::uint64_t, std::string>> entries;
  for (const auto& [id, change] : saved.commands) {
    if (id == keep) continue;
    entries.emplace_back(parse_canonical_u64(change.expected_version).value_or(0), id);
  }
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (auto& entry : entries) ids.push_back(std::move(entry.second));
  return ids;
}

// The file would otherwise only grow until every change is refused: drop the
// oldest journal entries until the text fits, never the newest. A retried
// dropped command then meets the version check instead of applying twice.
std::string text_within_limit(admission::Saved& next, const std::string& newest) {
  std::string text = json::to_text(next);
  if (text.size() <= kMaxFileBytes) return text;
  std::size_t excess = text.size() - kMaxFileBytes;
  for (const std::string& id : oldest_first(next, newest)) {
    if (excess == 0) break;
    const auto entry = next.commands.find(id);
    // The entry's share of the text: its key, ":", its value and a ",".
    const std::size_t share = json::to_text(id).size() + json::to_text(entry->second).size() + 2;
    next.commands.erase(entry);
    excess = share >= excess ? 0 : excess - share;
  }
  text = json::to_text(next);
  while (text.size() > kMaxFileBytes) {
    const auto remaining = oldest_first(next, newest);
    if (remaining.empty()) break;
    next.commands.erase(remaining.front());
    text = json::to_text(next);
  }
  return text;
}

}  // namespace

std::expected<ConcurrencySettings::Locked, ServiceError> ConcurrencySettings::lock() {
  auto locked = state_.lock();
  if (!locked) return std::unexpected(ServiceError::Storage);
  return std::move(*locked);
}

std::expected<std::shared_ptr<ConcurrencySettings>, ServiceError> load_settings(
    const std::filesystem::path& private_state) {
  std::filesystem::path path = private_state / kFileName;
  admission::Saved saved;
  // Opened without following a link; a directory, a link, a FIFO, a second
  // hard link or a file over the limit is refused before anything is read.
  auto text = fs::read_file_bounded(path, kMaxFileBytes, fs::Oversize::Refuse);
  if (text) {
    auto read = json::from_text<admission::Saved>(*text);
    if (!read) return std::unexpected(ServiceError::Storage);
    saved = std::move(*read);
  } else if (!text.error().is(fs::FsErrorKind::NotFound)) {
    return std::unexpected(ServiceError::Storage);
  }
  if (auto valid = saved.limits.validate(); !valid) return std::unexpected(ServiceError::collaboration(valid.error()));
  auto pool = admission::AdmissionPool::create();
  if (auto configured = pool->configure(saved.limits); !configured) {
    return std::unexpected(ServiceError::collaboration(configured.error()));
  }
  return std::make_shared<ConcurrencySettings>(std::move(path), std::move(pool), std::move(saved));
}

std::expected<json::Value, ServiceError> read_view(ConcurrencySettings& settings) {
  auto locked = settings.lock();
  if (!locked) return std::unexpected(locked.error());
  return view_of(**locked, *settings.pool());
}

std::expected<json::Value, ServiceError> update(ConcurrencySettings& settings, const admission::Update& change) {
  if (change.command_id.size() > vocab::identity::max_id_bytes || !vocab::identity::check(change.command_id)) {
    return std::unexpected(ServiceError::InvalidRequest);
  }
  const auto expected_version = parse_canonical_u64(change.expected_version);
  if (!expected_version) return std::unexpected(ServiceError::InvalidRequest);
  if (auto valid = change.limits.validate(); !valid) return std::unexpected(ServiceError::collaboration(valid.error()));

  auto locked = settings.lock();
  if (!locked) return std::unexpected(locked.error());
  admission::Saved& current = **locked;

  if (const auto stored = current.commands.find(change.command_id); stored != current.commands.end()) {
    if (stored->second == change) return view_of(current, *settings.pool());
    return std::unexpected(ServiceError::collaboration(vocab::CollaborationErrorKind::IdempotencyConflict));
  }
  if (*expected_version != current.version) {
    return std::unexpected(ServiceError::collaboration(vocab::CollaborationErrorKind::VersionConflict));
  }
  if (current.version == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(ServiceError::Storage);

  admission::Saved next = current;
  next.version = current.version + 1;
  next.limits = change.limits;
  next.commands.insert_or_assign(change.command_id, change);
  const std::string text = text_within_limit(next, change.command_id);
  if (text.size() > kMaxFileBytes) return std::unexpected(ServiceError::Storage);
  if (auto written = private_files::write_json_atomic(settings.path(), text); !written) {
    return std::unexpected(written.error());
  }
  current = std::move(next);
  // The file and the live state already hold the new version when the pool
  // refuses; the limits were checked above, so only a broken pool can.
  if (auto configured = settings.pool()->configure(current.limits); !configured) {
    return std::unexpected(ServiceError::collaboration(configured.error()));
  }
  return view_of(current, *settings.pool());
}

}  // namespace korvelin::web::service::concurrency
