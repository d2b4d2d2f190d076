#pragma once
// The temporary files this service creates in its private state directory,
// each a fixed prefix, 32 random hex digits and a fixed suffix: a record's
// replacement, the ready file before it is published and the one-shot page
// that hands the launch link to the browser. A run killed while one exists
// leaves it behind for good, the ready file's and the page's with a launch
// token inside; the next start removes them.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace korvelin::web::launch::private_temporaries {

// The browser page's name: prefix, 32 hex digits, suffix.
inline constexpr std::string_view kBrowserPagePrefix = ".korvelin-open-";
inline constexpr std::string_view kBrowserPageSuffix = ".html";

// Removes the leftovers of those three forms directly inside `private_dir`
// (canonical). The caller must own the directory, holding its owner lock, so
// that no writer of this service is between creating and renaming there.
// Only plain files of exactly those names go; links, directories and every
// other name stay. Best effort: gives how many files went, and nothing is
// removed when the directory cannot be read.
std::size_t remove_leftovers(const std::filesystem::path& private_dir);

}  // namespace korvelin::web::launch::private_temporaries
