#include "korvelin-collaboration/time_travel/time_travel_records.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "korvelin-application/materials.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::time_travel {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field file_digest_fields[] = {
    field<&FileDigestEntry::sha256>("sha256"),
    field<&FileDigestEntry::size_bytes>("size_bytes"),
};
constexpr Record file_digest_entry{"FileDigestEntry", file_digest_fields, Unknown::skip};

constexpr Field entry_fields[] = {
    field<&TimeTravelEntry::id>("id"),
    field<&TimeTravelEntry::revision>("revision"),
    field<&TimeTravelEntry::conversation_id>("conversation_id"),
    field<&TimeTravelEntry::turn_id>("turn_id"),
    field<&TimeTravelEntry::label>("label"),
    field<&TimeTravelEntry::created_at_ms>("created_at_ms"),
    field<&TimeTravelEntry::file_count>("file_count"),
    field<&TimeTravelEntry::total_bytes>("total_bytes"),
    field<&TimeTravelEntry::skipped_count>("skipped_count"),
    field<&TimeTravelEntry::skipped_paths>("skipped_paths"),
    field<&TimeTravelEntry::is_pre_restore_backup>("is_pre_restore_backup"),
    field<&TimeTravelEntry::trigger>("trigger", defaulted),
    field<&TimeTravelEntry::files>("files"),
};
constexpr Record time_travel_entry{"TimeTravelEntry", entry_fields, Unknown::skip};

constexpr Field manifest_fields[] = {
    field<&TimeTravelManifest::revision>("revision"),
    field<&TimeTravelManifest::entries>("entries"),
};
constexpr Record time_travel_manifest{"TimeTravelManifest", manifest_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<FileDigestEntry>) { return file_digest_entry; }
const json::Record& describe(json::of<TimeTravelEntry>) { return time_travel_entry; }
const json::Record& describe(json::of<TimeTravelManifest>) { return time_travel_manifest; }

namespace {

std::string ascii_folded(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool file_keys_are_distinct(const std::map<std::string, FileDigestEntry>& files) {
  std::set<std::string> folded;
  for (const auto& [path, entry] : files) {
    if (!folded.insert(ascii_folded(path)).second) return false;
  }
  // A file is never also a directory that holds another file: no folded key
  // equals the part of another key before one of its "/" separators.
  for (const std::string& key : folded) {
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      if (folded.contains(key.substr(0, slash))) return false;
    }
  }
  return true;
}

}  // namespace

bool entry_invariants_hold(const TimeTravelEntry& entry) {
  if (entry.id.empty() || entry.revision == 0) return false;
  if (entry.is_pre_restore_backup != (entry.trigger == TimeTravelTrigger::pre_restore_backup)) return false;
  if (entry.file_count != entry.files.size() || entry.skipped_count != entry.skipped_paths.size()) return false;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  std::map<std::string_view, std::uint64_t> size_of_digest;
  for (const auto& [path, file] : entry.files) {
    total = file.size_bytes > max - total ? max : total + file.size_bytes;
    if (!application::materials::check_content_digest(file.sha256)) return false;
    const auto [it, inserted] = size_of_digest.emplace(file.sha256, file.size_bytes);
    if (!inserted && it->second != file.size_bytes) return false;
  }
  return total == entry.total_bytes && file_keys_are_distinct(entry.files);
}

void TimeTravelManifest::repair_triggers() {
  for (TimeTravelEntry& entry : entries) {
    if (entry.is_pre_restore_backup && entry.trigger == TimeTravelTrigger::manual) {
      entry.trigger = TimeTravelTrigger::pre_restore_backup;
    }
  }
}

bool TimeTravelManifest::usable() const {
  std::set<std::string_view> ids;
  std::uint64_t last = 0;
  for (const TimeTravelEntry& entry : entries) {
    if (!entry_invariants_hold(entry) || entry.revision <= last || !ids.insert(entry.id).second) return false;
    last = entry.revision;
  }
  return revision == last;
}

}  // namespace korvelin::collab::time_travel
