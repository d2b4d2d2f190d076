#include "korvelin-collaboration/time_travel_records.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab {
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

}  // namespace korvelin::collab
