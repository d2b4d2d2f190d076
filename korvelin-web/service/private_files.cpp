#include "korvelin-web/service/private_files.hpp"

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/write.hpp"

namespace korvelin::web::service::private_files {

namespace fs = support::fs;

std::expected<void, ServiceError> check_record_path(const fs::Path& path) {
  const auto entry = fs::inspect(path);
  if (!entry) return std::unexpected(ServiceError::Storage);
  if (entry->type == fs::EntryType::Missing) return {};
  if (entry->type != fs::EntryType::Regular) return std::unexpected(ServiceError::Storage);
  // Opening proves the file is readable; the link count is read through it.
  const auto fd = fs::open_plain_file(path, fs::PlainFileRules{.single_link = true});
  if (!fd && !fd.error().is(fs::FsErrorKind::NotFound)) return std::unexpected(ServiceError::Storage);
  return {};
}

std::expected<void, ServiceError> write_json_atomic(const fs::Path& path, std::string_view compact_json) {
  if (auto checked = check_record_path(path); !checked) return checked;
  fs::AtomicWrite options;
  options.temp_prefix = kTempPrefix;
  options.mode = 0600;
  options.replace = true;
  if (!fs::write_atomic(path, compact_json, options)) return std::unexpected(ServiceError::Storage);
  return {};
}

}  // namespace korvelin::web::service::private_files
