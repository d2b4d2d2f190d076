#pragma once
// The stored forms of a conversation's time-travel store: `manifest.json`
// lists the workspace snapshots, each with its captured files by digest.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::time_travel {

// Why a snapshot was taken.
enum class TimeTravelTrigger : std::uint8_t { manual, auto_pre_turn, pre_restore_backup };
inline constexpr std::string_view time_travel_trigger_words[] = {"manual", "auto_pre_turn", "pre_restore_backup"};
inline constexpr json::Words time_travel_trigger_table{"TimeTravelTrigger", time_travel_trigger_words};
constexpr const json::Words& describe(json::of<TimeTravelTrigger>) { return time_travel_trigger_table; }

// One captured file: its content digest (64 lower-case hex digits) and size.
struct FileDigestEntry {
  std::string sha256;
  std::uint64_t size_bytes = 0;
  bool operator==(const FileDigestEntry&) const = default;
};
const json::Record& describe(json::of<FileDigestEntry>);

// One snapshot. Copies are deep (plain value members), which is what the
// store relies on when it hands entries out of its manifest.
struct TimeTravelEntry {
  std::string id;
  std::uint64_t revision = 0;
  std::string conversation_id;
  std::string turn_id;
  std::string label;
  std::uint64_t created_at_ms = 0;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;  // saturates at the largest u64
  std::uint64_t skipped_count = 0;
  std::vector<std::string> skipped_paths;
  bool is_pre_restore_backup = false;
  TimeTravelTrigger trigger = TimeTravelTrigger::manual;  // absent reads as manual; always written
  std::map<std::string, FileDigestEntry> files;          // by workspace-relative path, byte order
  bool operator==(const TimeTravelEntry&) const = default;
};
const json::Record& describe(json::of<TimeTravelEntry>);

struct TimeTravelManifest {
  std::uint64_t revision = 0;  // 0 while empty, else the last entry's revision
  std::vector<TimeTravelEntry> entries;
  bool operator==(const TimeTravelManifest&) const = default;

  // Done right after reading manifest.json: a pre-restore backup stored
  // without its trigger reads as manual and is turned back into one.
  void repair_triggers();
  // Whether the manifest may be used: each entry keeps its invariants,
  // revisions rise strictly, ids are unique, and `revision` is the last
  // entry's (0 when empty). The store's own rules for file paths come on top.
  bool usable() const;
};
const json::Record& describe(json::of<TimeTravelManifest>);

// An entry's invariants: an id and a revision other than 0; the backup flag
// matching the trigger; counts and the saturated byte sum matching the lists;
// no two file keys equal with ASCII letters folded, and none (folded) a
// directory on another's path; digests of 64 lower-case hex digits, one size
// per digest.
bool entry_invariants_hold(const TimeTravelEntry& entry);

}  // namespace korvelin::collab::time_travel
