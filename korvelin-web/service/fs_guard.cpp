#include "korvelin-web/service/fs_guard.hpp"

#include <fcntl.h>

namespace korvelin::web::service::fs_guard {

bool has_single_link(const fs::Path& path) {
  if (!fs::check_path_bytes(path)) return false;
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return fd.valid() && handle_has_single_link(fd);
}

bool handle_has_single_link(const fs::UniqueFd& fd) {
  const auto info = fs::file_info(fd);
  return info && info->links == 1;
}

std::expected<fs::UniqueFd, fs::FsError> open_private_file(const fs::Path& path) {
  if (!path.has_parent_path() || !path.has_filename()) {
    return std::unexpected(fs::fs_error(fs::FsErrorKind::InvalidInput));
  }
  if (auto chain = fs::check_directory_chain(path.parent_path(), fs::MissingLevels::Refuse); !chain) {
    return std::unexpected(chain.error());
  }
  return fs::open_plain_file(path, fs::PlainFileRules{.single_link = true});
}

}  // namespace korvelin::web::service::fs_guard
