#include "korvelin-web/local_backup/error.hpp"

#include <ostream>

namespace korvelin::web::local_backup {

void PrintTo(const LocalBackupError& error, std::ostream* os) {
  *os << "LocalBackupError(" << error.code << ", " << error.status << ", " << error.message << ")";
}

namespace errors {

LocalBackupError invalid_request() { return {"invalid_request", "请求格式或字段不符合要求。", 400}; }
LocalBackupError storage() {
  return {"local_backup_storage", "本机备份或恢复资料未能完整读写，请保留原目录并核对回执。", 500};
}
LocalBackupError unsafe_path_not_plain() {
  return {"backup_unsafe_path", "备份及恢复路径需为无链接的本机绝对路径。", 409};
}
LocalBackupError unsafe_path_link() {
  return {"backup_unsafe_path", "备份及恢复路径含链接或重解析点，未继续操作。", 409};
}
LocalBackupError unsafe_path_hard_link() { return {"backup_unsafe_path", "备份及恢复文件不能使用硬链接。", 409}; }
LocalBackupError changed() { return {"local_backup_changed", "备份范围或恢复目标已变化，请重新预览后确认。", 409}; }
LocalBackupError capacity() {
  return {"backup_capacity", "所选 Lab 数据超过本机备份容量，请减少范围后重新预览。", 409};
}
LocalBackupError restore_pending() {
  return {"local_restore_pending", "本机恢复尚待核对。请使用原恢复回执中的回退命令还原配套状态，再启动 Lab。", 409};
}
// Preview, restore and rollback from the command line are not part of this
// build yet; the command says so instead of pretending to succeed.
LocalBackupError unavailable() {
  return {"local_backup_unavailable", "此版本尚未提供本机备份的预览、恢复与回退命令；未读取或更改任何文件。", 501};
}

}  // namespace errors
}  // namespace korvelin::web::local_backup
