#include "korvelin-support/sqlite/backup.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <utility>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/write.hpp"
#include "korvelin-support/sqlite/connection.hpp"
#include "korvelin-support/sqlite/internal.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::support::sqlite {

namespace {

constexpr int kPagesPerStep = 128;

Error file_system_error(const fs::FsError& error, std::string_view what) {
  return Error{Condition::FileSystem, 0, error.sys_errno, std::string(what) + ": " + fs::describe(error)};
}

// The reserved backup file and the descriptor that created it. Unless kept,
// it is removed when dropped. Any SQLite connection on the file must be closed
// before this closes the descriptor (closing any descriptor of a file drops
// the POSIX locks this process holds on it).
class Reservation {
 public:
  Reservation(std::string path, fs::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() {
    fd_.reset();
    // A failed removal leaves nothing better to do: the caller reports the
    // failure that brought us here.
    if (!kept_) (void)::unlink(path_.c_str());
  }

  // The file's data, then its directory entry.
  SqlResult<void> flush() {
    if (auto synced = fs::sync_file(fd_); !synced) return std::unexpected(file_system_error(synced.error(), "flush"));
    if (auto closed = fd_.close(); !closed) return std::unexpected(file_system_error(closed.error(), "close"));
    const auto dir = fs::Path(path_).parent_path();
    if (auto synced = fs::sync_directory(dir.empty() ? fs::Path(".") : dir); !synced) {
      return std::unexpected(file_system_error(synced.error(), "directory flush"));
    }
    return {};
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  fs::UniqueFd fd_;
  bool kept_ = false;
};

// Creates the first free backup name beside the database (`prefix` is the
// database path up to its last "/").
SqlResult<std::pair<std::string, fs::UniqueFd>> reserve(const std::string& prefix, std::string_view file_name,
                                                         std::uint32_t version) {
  for (std::uint32_t n = 1; n <= kMaxSchemaBackups; ++n) {
    std::string path = prefix + schema_backup_name(file_name, version, n);
    auto created = fs::create_new_file(path, 0600);
    if (created) return std::pair{std::move(path), std::move(*created)};
    if (!created.error().is(fs::FsErrorKind::AlreadyExists)) {
      return std::unexpected(file_system_error(created.error(), "creating " + path));
    }
  }
  return std::unexpected(Error{Condition::BackupNamesTaken, 0, 0, "all backup names are taken"});
}

SqlResult<void> copy_pages(Connection& source, Connection& copy) {
  sqlite3* destination = copy.native_handle();
  sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source.native_handle(), "main");
  if (backup == nullptr) {
    return std::unexpected(detail::sqlite_error(destination, sqlite3_extended_errcode(destination)));
  }
  while (true) {
    const int rc = sqlite3_backup_step(backup, kPagesPerStep);
    if (rc == SQLITE_OK) continue;
    if (rc == SQLITE_DONE) break;
    sqlite3_backup_finish(backup);
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      return std::unexpected(Error{Condition::BackupStepBusy, rc, 0, "the source database is busy"});
    }
    return std::unexpected(detail::sqlite_error(destination, rc));
  }
  const int rc = sqlite3_backup_finish(backup);
  if (rc != SQLITE_OK) return std::unexpected(detail::sqlite_error(destination, rc));
  return {};
}

}  // namespace

std::string schema_backup_name(std::string_view database_file_name, std::uint32_t version, std::uint32_t n) {
  std::string name(database_file_name);
  name += ".schema-v" + std::to_string(version) + "-backup-" + std::to_string(n) + ".sqlite";
  return name;
}

SqlResult<std::string> backup_before_migration(std::string_view database_path, std::uint32_t version,
                                               const BackupOptions& options) {
  if (database_path.find('\0') != std::string_view::npos || !utf8::valid(database_path)) {
    return std::unexpected(Error{Condition::InvalidPath, 0, 0, "the database path holds a NUL or is not UTF-8"});
  }
  const auto slash = database_path.rfind('/');
  const std::string_view file_name = slash == std::string_view::npos ? database_path : database_path.substr(slash + 1);
  if (file_name.empty() || file_name == "." || file_name == "..") {
    return std::unexpected(Error{Condition::PathForm, 0, 0, "the database path has no file name"});
  }
  const std::string prefix(slash == std::string_view::npos ? std::string_view() : database_path.substr(0, slash + 1));

  KV_TRY(auto reserved, reserve(prefix, file_name, version));
  const std::string copy_path = reserved.first;
  Reservation reservation(std::move(reserved.first), std::move(reserved.second));

  // Declared after the reservation: the connections close before its
  // descriptor does, whatever way this function leaves.
  OpenOptions source_options{OpenFlags::ReadOnly | OpenFlags::NoMutex, options.source_busy_timeout, false};
  if (options.source_no_follow) source_options.flags = source_options.flags | OpenFlags::NoFollow;
  KV_TRY(Connection source, Connection::open(database_path, source_options));
  KV_TRY(Connection copy, Connection::open(copy_path, OpenOptions{OpenFlags::ReadWrite | OpenFlags::NoMutex |
                                                                      OpenFlags::NoFollow,
                                                                  std::nullopt, false}));
  KV_TRY_VOID(copy_pages(source, copy));
  // The copied header still names the source's journal mode; a WAL copy
  // would need side files to be read.
  KV_TRY(const std::string mode, copy.set_journal_mode(JournalMode::Delete));
  if (mode != "delete") {
    return std::unexpected(Error{Condition::JournalModeRefused, 0, 0, "the copy kept journal mode " + mode});
  }
  KV_TRY_VOID(copy.close());
  KV_TRY_VOID(reservation.flush());
  KV_TRY_VOID(source.close());
  reservation.keep();
  return copy_path;
}

}  // namespace korvelin::support::sqlite
