#include "korvelin-support/fs/path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace korvelin::support::fs {

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(pos, end - pos);
    if (!name.empty() && name != ".") out.push_back(name);
    pos = end + 1;
  }
  return out;
}

bool has_dot_component(std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(pos, end - pos);
    if (name == "." || name == "..") return true;
    pos = end + 1;
  }
  return false;
}

bool has_parent_component(std::string_view path) {
  for (const auto name : components(path)) {
    if (name == "..") return true;
  }
  return false;
}

namespace {

// Component-wise prefix test shared by the three comparisons.
bool starts_with_components(std::string_view path, std::string_view prefix, bool require_equal) {
  if (is_absolute(path) != is_absolute(prefix)) return false;
  const auto p = components(path);
  const auto q = components(prefix);
  if (require_equal ? p.size() != q.size() : p.size() < q.size()) return false;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return starts_with_components(a, b, true); }

bool is_within(std::string_view inner, std::string_view outer) {
  return starts_with_components(inner, outer, false);
}

bool paths_overlap(std::string_view a, std::string_view b) { return is_within(a, b) || is_within(b, a); }

Path normalize_lexical(std::string_view path) {
  const bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  for (const auto name : components(path)) {
    if (name != "..") {
      kept.push_back(name);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!absolute) {
      kept.push_back(name);  // a relative path may climb above its start
    }
  }
  if (kept.empty()) return Path(absolute ? "/" : ".");
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (absolute || i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  return Path(std::move(out));
}

std::expected<void, FsError> check_path_bytes(const Path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.find('\0') != std::string::npos) {
    return std::unexpected(fs_error(FsErrorKind::InvalidInput));
  }
  return {};
}

std::expected<Path, FsError> canonical_path(const Path& path) {
  if (auto ok = check_path_bytes(path); !ok) return std::unexpected(ok.error());
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_error());
  return Path(resolved.get());
}

std::expected<Path, FsError> canonical_allowing_missing(const Path& path) {
  if (auto ok = check_path_bytes(path); !ok) return std::unexpected(ok.error());
  const std::string& text = path.native();
  if (!is_absolute(text)) return std::unexpected(fs_error(FsErrorKind::InvalidInput));
  if (has_parent_component(text)) return std::unexpected(fs_error(FsErrorKind::InvalidInput));
  const auto names = components(text);

  // Walk up from the full path to the deepest level that exists.
  std::size_t existing = names.size();
  for (;; --existing) {
    std::string level = "/";
    for (std::size_t i = 0; i < existing; ++i) {
      if (i > 0) level += '/';
      level += names[i];
    }
    struct stat st {};
    if (::lstat(level.c_str(), &st) == 0) {
      if (existing < names.size()) {
        // Missing names can only hang below a directory (a link to one is
        // resolved by canonical_path() and checked there).
        struct stat followed {};
        if (::stat(level.c_str(), &followed) != 0) return std::unexpected(last_error());
        if (!S_ISDIR(followed.st_mode)) return std::unexpected(fs_error(FsErrorKind::NotDirectory, ENOTDIR));
      }
      auto base = canonical_path(Path(level));
      if (!base) return std::unexpected(base.error());
      Path out = std::move(*base);
      for (std::size_t i = existing; i < names.size(); ++i) out /= std::string(names[i]);
      return out;
    }
    if (errno != ENOENT) return std::unexpected(last_error());
    if (existing == 0) return std::unexpected(fs_error(FsErrorKind::NotFound, ENOENT));
  }
}

}  // namespace korvelin::support::fs
