#pragma once
// Paths as the kernel sees them: byte strings, '/' the only separator, no case
// folding. Lexical helpers never touch the disk; the canonical forms resolve
// every link through the kernel.
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "korvelin-support/fs/error.hpp"

namespace korvelin::support::fs {

using Path = std::filesystem::path;

bool is_absolute(std::string_view path);

// The names of a path, without empty and "." components: "/a//./b/" gives
// {"a", "b"}. ".." is kept as a name.
std::vector<std::string_view> components(std::string_view path);

// True when some component is exactly "." or "..".
bool has_dot_component(std::string_view path);
// True when some component is exactly "..".
bool has_parent_component(std::string_view path);

// The same path (components compared byte for byte; repeated separators, "."
// components and a trailing separator do not count; an absolute path never
// equals a relative one).
bool same_path(std::string_view a, std::string_view b);
// True when `inner` is `outer` or lies below it, by whole components:
// "/a/b/c" is within "/a/b", "/a/bc" is not.
bool is_within(std::string_view inner, std::string_view outer);
// Either path within the other.
bool paths_overlap(std::string_view a, std::string_view b);

// Lexical normal form for a path that need not exist: single separators, no
// "." components, ".." removes the previous name (at the root it is dropped),
// no trailing separator. A relative path keeps its leading "..". "" gives ".".
Path normalize_lexical(std::string_view path);

// Refuses a path holding a NUL byte (the kernel would read a shorter path).
std::expected<void, FsError> check_path_bytes(const Path& path);

// The existing path with every link resolved (realpath): NotFound when a
// level is missing.
std::expected<Path, FsError> canonical_path(const Path& path);

// The canonical form of a path whose last levels may not exist yet: the
// deepest existing level is resolved and the missing names are appended.
// The path must be absolute and free of ".." (InvalidInput); "." components
// are dropped. An existing level above a missing one must be a directory
// (NotDirectory). A dangling link at the deepest level is NotFound.
std::expected<Path, FsError> canonical_allowing_missing(const Path& path);

}  // namespace korvelin::support::fs
