#include "korvelin-web/app_update/records.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::web::app_update {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field changelog_entry_fields[] = {
    field<&ChangelogEntry::version>("version"),
    field<&ChangelogEntry::date>("date"),
    field<&ChangelogEntry::title>("title"),
    field<&ChangelogEntry::notes>("notes"),
    // The array form may stop after the notes.
    field<&ChangelogEntry::release_page_url>("release_page_url", defaulted),
};
constexpr Record changelog_entry{"ChangelogEntry", changelog_entry_fields, Unknown::skip};

constexpr std::string_view phase_words[] = {"idle", "downloading", "verifying", "ready", "installing", "error"};
constexpr json::Words phase_table{"UpdateDownloadPhase", phase_words};

constexpr Field download_fields[] = {
    field<&UpdateDownload::phase>("phase"),
    field<&UpdateDownload::version>("version"),
    field<&UpdateDownload::downloaded_bytes>("downloaded_bytes"),
    field<&UpdateDownload::total_bytes>("total_bytes"),
    field<&UpdateDownload::progress_percent>("progress_percent"),
    field<&UpdateDownload::verified_sha256>("verified_sha256"),
    field<&UpdateDownload::file_name>("file_name"),
    field<&UpdateDownload::error>("error"),
};
constexpr Record download{"UpdateDownload", download_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ChangelogEntry>) { return changelog_entry; }
const json::Words& describe(json::of<UpdateDownloadPhase>) { return phase_table; }
const json::Record& describe(json::of<UpdateDownload>) { return download; }

}  // namespace korvelin::web::app_update
