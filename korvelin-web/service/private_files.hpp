#pragma once
// The service's small JSON records in its private state directory share three
// rules: a record's place may hold nothing but a plain file with one hard link
// (never a directory or link), a record is replaced whole through a fresh
// temporary file that is synced and renamed over it, and every failure of
// either is one "storage_error".
#include <expected>
#include <string_view>

#include "korvelin-support/fs/path.hpp"
#include "korvelin-web/service/error.hpp"

namespace korvelin::web::service::private_files {

// Prefix of the temporary files; 32 random hex digits follow.
inline constexpr std::string_view kTempPrefix = "web-record-";

// Success when nothing is at `path` (the record may be created) or a plain
// file with one hard link that opens for reading; else "storage_error".
std::expected<void, ServiceError> check_record_path(const support::fs::Path& path);

// Replaces (or creates) the record at `path` with `compact_json`, the
// record's compact text. The directory must exist; it is never created.
std::expected<void, ServiceError> write_json_atomic(const support::fs::Path& path, std::string_view compact_json);

}  // namespace korvelin::web::service::private_files
