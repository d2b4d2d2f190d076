#pragma once
// A local-backup command from the terminal (preview, restore or rollback of a
// local backup) and the operation that carries it out.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/error.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-web/local_backup/error.hpp"

namespace korvelin::web::local_backup {

struct BackupCommand {
  std::string command;  // "preview", "restore" or "rollback"
  std::optional<std::filesystem::path> manifest;
  std::optional<std::filesystem::path> receipt;
  std::optional<std::string> preview_id;
  bool confirmed = false;

  bool operator==(const BackupCommand&) const = default;
};

// Performs a command already checked for its combination of options,
// including any confirmation it asks for on the terminal; gives the outcome
// document or the error. Never ends the process itself.
support::Result<json::Value, LocalBackupError> run_command(const BackupCommand& command);

}  // namespace korvelin::web::local_backup
