#include "korvelin-support/fs/append.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvelin::support::fs {

std::expected<void, FsError> append_line(const Path& path, std::string_view line, AppendOptions options) {
  if (line.find('\n') != std::string_view::npos) return std::unexpected(fs_error(FsErrorKind::InvalidInput));
  if (auto ok = check_path_bytes(path); !ok) return ok;
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');

  auto opened = open_or_create_plain_file(path, WriteAccess::Append, options.mode, options.rules);
  if (!opened) return std::unexpected(opened.error());
  ssize_t put;
  do {
    put = ::write(opened->fd.get(), bytes.data(), bytes.size());
  } while (put < 0 && errno == EINTR);
  if (put < 0) return std::unexpected(last_error());
  // Finishing a partial write with a second call could interleave with
  // another writer; the line is reported as failed instead.
  if (static_cast<std::size_t>(put) != bytes.size()) return std::unexpected(fs_error(FsErrorKind::ShortWrite));
  if (options.sync) {
    if (auto ok = sync_file(opened->fd); !ok) return ok;
    if (opened->created) {
      const Path dir = path.parent_path().empty() ? Path(".") : path.parent_path();
      if (auto ok = sync_directory(dir); !ok) return ok;
    }
  }
  return opened->fd.close();
}

}  // namespace korvelin::support::fs
