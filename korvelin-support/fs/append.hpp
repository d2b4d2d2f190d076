#pragma once
// Journal lines that never interleave: each line, its line feed included, is
// written by one write() on an O_APPEND descriptor, which the kernel places
// whole at the end of the file even when threads or processes append at once.
#include <sys/types.h>

#include <expected>
#include <string_view>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"

namespace korvelin::support::fs {

struct AppendOptions {
  mode_t mode = 0600;  // of a file created by the append
  bool sync = true;    // fsync the file (and the directory when it was created)
  PlainFileRules rules{};
};

// Appends `line` and a line feed, creating the file when it is missing. A
// line holding a line feed is InvalidInput; a write that lands only in part
// is ShortWrite (only an interrupted write with nothing written is retried).
std::expected<void, FsError> append_line(const Path& path, std::string_view line, AppendOptions options = {});

}  // namespace korvelin::support::fs
