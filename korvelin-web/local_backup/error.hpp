#pragma once
// The one error value of local backup and restore: a code, a fixed Chinese
// message and the HTTP status the API answers it with. The backup command
// line prints code and message; the start-up guard reports them.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvelin::web::local_backup {

struct LocalBackupError {
  std::string code;
  std::string message;
  std::uint16_t status = 500;

  bool operator==(const LocalBackupError&) const = default;
  friend void PrintTo(const LocalBackupError& error, std::ostream* os);
};

namespace errors {
LocalBackupError invalid_request();        // 400 "请求格式或字段不符合要求。"
LocalBackupError storage();                // 500 local_backup_storage
LocalBackupError unsafe_path_not_plain();  // 409 backup_unsafe_path: not absolute or with ".."
LocalBackupError unsafe_path_link();       // 409 backup_unsafe_path: a link on the way
LocalBackupError unsafe_path_hard_link();  // 409 backup_unsafe_path: more than one hard link
LocalBackupError changed();                // 409 local_backup_changed
LocalBackupError capacity();               // 409 backup_capacity (file larger than its limit)
LocalBackupError restore_pending();        // 409 local_restore_pending
LocalBackupError unavailable();            // 501 local_backup_unavailable
}  // namespace errors

}  // namespace korvelin::web::local_backup
