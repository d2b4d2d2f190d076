#pragma once
// The local-backup command line: `backup <command> …` for people and
// `--local-backup <command> …` as the usage text names it. Parses into a
// BackupCommand, runs it, prints the outcome as JSON, gives the exit code.
#include <functional>
#include <span>
#include <string>

#include "korvelin-web/local_backup/command.hpp"

namespace korvelin::web::launch::backup_cli {

using Args = std::span<const std::string>;
using CommandRunner =
    std::function<support::Result<json::Value, local_backup::LocalBackupError>(const local_backup::BackupCommand&)>;

struct Outcome {
  int exit_code = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The five lines of `backup -h`.
std::string_view help_text();
// The usage line written after an "invalid_request" failure.
std::string_view usage_line();

// The grammar alone: the checked command, or "invalid_request".
support::Result<local_backup::BackupCommand, local_backup::LocalBackupError> parse(Args args);

// `args` starts with "--local-backup".
Outcome run(Args args, const CommandRunner& runner = local_backup::run_command);
// `args` are the arguments after "backup".
Outcome from_subcommand(Args args, const CommandRunner& runner = local_backup::run_command);

}  // namespace korvelin::web::launch::backup_cli
