#include "korvelin-web/local_backup/command.hpp"

namespace korvelin::web::local_backup {

support::Result<json::Value, LocalBackupError> run_command(const BackupCommand&) {
  return support::fail(errors::unavailable());
}

}  // namespace korvelin::web::local_backup
