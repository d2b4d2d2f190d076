#include "korvelin-support/fs/error.hpp"

#include <cerrno>
#include <cstring>

namespace korvelin::support::fs {

FsError error_from_errno(int err) {
  switch (err) {
    case ENOENT: return {FsErrorKind::NotFound, err};
    case EEXIST: return {FsErrorKind::AlreadyExists, err};
    case EACCES:
    case EPERM: return {FsErrorKind::PermissionDenied, err};
    // With O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, ELOOP means the last level is a link.
    case ELOOP: return {FsErrorKind::IsLink, err};
    case EISDIR: return {FsErrorKind::IsDirectory, err};
    case ENOTDIR: return {FsErrorKind::NotDirectory, err};
    case ENXIO: return {FsErrorKind::NotRegular, err};  // open() of a socket
    case ENAMETOOLONG: return {FsErrorKind::InvalidInput, err};
    default: return {FsErrorKind::Io, err};
  }
}

FsError last_error() { return error_from_errno(errno); }

std::string_view kind_name(FsErrorKind kind) {
  switch (kind) {
    case FsErrorKind::NotFound: return "not_found";
    case FsErrorKind::AlreadyExists: return "already_exists";
    case FsErrorKind::PermissionDenied: return "permission_denied";
    case FsErrorKind::IsLink: return "is_link";
    case FsErrorKind::IsDirectory: return "is_directory";
    case FsErrorKind::NotDirectory: return "not_directory";
    case FsErrorKind::NotRegular: return "not_regular";
    case FsErrorKind::HardLinked: return "hard_linked";
    case FsErrorKind::TooLarge: return "too_large";
    case FsErrorKind::WouldBlock: return "would_block";
    case FsErrorKind::NotOwned: return "not_owned";
    case FsErrorKind::InvalidInput: return "invalid_input";
    case FsErrorKind::ShortWrite: return "short_write";
    case FsErrorKind::RandomUnavailable: return "random_unavailable";
    case FsErrorKind::Io: return "io";
  }
  return "io";
}

std::string describe(const FsError& error) {
  std::string text(kind_name(error.kind));
  if (error.sys_errno != 0) {
    const char* desc = ::strerrordesc_np(error.sys_errno);
    text += " (errno " + std::to_string(error.sys_errno) + ": " + (desc ? desc : "unknown") + ")";
  }
  return text;
}

}  // namespace korvelin::support::fs
