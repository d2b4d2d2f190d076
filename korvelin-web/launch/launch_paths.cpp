#include "korvelin-web/launch/launch_paths.hpp"

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"

namespace korvelin::web::launch::launch_paths {

namespace fs = support::fs;

std::expected<std::filesystem::path, StartupError> check_web_dir(const std::filesystem::path& web_dir,
                                                                 const std::filesystem::path& private_dir) {
  const StartupError invalid(StartupError::InvalidWebDirectory);
  if (!fs::is_absolute(web_dir.native())) return std::unexpected(invalid);
  const auto canonical = fs::canonical_path(web_dir);
  if (!canonical) return std::unexpected(invalid);
  if (fs::paths_overlap(canonical->native(), private_dir.native())) {
    return std::unexpected(StartupError(StartupError::WebDirectoryOverlapsPrivateState));
  }
  const auto index = fs::canonical_path(*canonical / "index.html");
  if (!index) return std::unexpected(invalid);
  const auto dir_entry = fs::inspect(*canonical);
  const auto index_entry = fs::inspect(*index);
  if (!dir_entry || dir_entry->type != fs::EntryType::Directory || !index_entry ||
      index_entry->type != fs::EntryType::Regular || !fs::is_within(index->native(), canonical->native()) ||
      fs::same_path(index->native(), canonical->native())) {
    return std::unexpected(invalid);
  }
  return *canonical;
}

std::expected<std::filesystem::path, fs::FsError> ready_file_directory(const std::filesystem::path& path,
                                                                       const std::filesystem::path& private_dir) {
  const auto invalid = fs::fs_error(fs::FsErrorKind::InvalidInput);
  const std::string& text = path.native();
  if (!fs::is_absolute(text) || fs::has_dot_component(text)) return std::unexpected(invalid);
  if (auto bytes = fs::check_path_bytes(path); !bytes) return std::unexpected(bytes.error());
  // A path ending in "/" names no file.
  if (!path.has_filename() || !path.has_parent_path()) return std::unexpected(invalid);
  const auto parent = path.parent_path();
  if (auto chain = fs::check_directory_chain(parent, fs::MissingLevels::Refuse); !chain) {
    return std::unexpected(chain.error());
  }
  auto canonical_parent = fs::canonical_path(parent);
  if (!canonical_parent) return std::unexpected(canonical_parent.error());
  if (!fs::is_within(canonical_parent->native(), private_dir.native())) return std::unexpected(invalid);
  return std::move(*canonical_parent);
}

std::expected<std::filesystem::path, StartupError> check_ready_file(const std::filesystem::path& path,
                                                                    const std::filesystem::path& private_dir) {
  const auto directory = ready_file_directory(path, private_dir);
  if (!directory) return std::unexpected(StartupError(StartupError::InvalidReadyFile));
  const auto candidate = *directory / path.filename();
  const auto entry = fs::inspect(candidate);
  if (!entry) return std::unexpected(StartupError(StartupError::InvalidReadyFile));
  if (entry->type != fs::EntryType::Missing) return std::unexpected(StartupError(StartupError::ReadyFileExists));
  return candidate;
}

}  // namespace korvelin::web::launch::launch_paths
