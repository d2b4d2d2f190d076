#include "korvelin-web/launch/backup_cli.hpp"

#include <array>
#include <vector>

#include "korvelin-support/json/value.hpp"
#include "korvelin-support/json/writer.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::web::launch::backup_cli {
namespace {

using local_backup::BackupCommand;
using local_backup::LocalBackupError;
using support::fail;

constexpr std::string_view kHelp =
    "Korvelin Local Backup CLI / 本机备份与恢复:\n"
    "  korvelin backup preview --manifest ABS\n"
    "  korvelin backup restore --manifest ABS\n"
    "  korvelin backup restore --manifest ABS --preview-id ID --confirmed\n"
    "  korvelin backup rollback --receipt ABS\n";

constexpr std::string_view kUsage =
    "用法：korvelin-web --local-backup preview --manifest ABS；restore --manifest ABS（终端确认）；或 restore "
    "--manifest ABS --preview-id ID --confirmed；rollback --receipt ABS（终端确认）。\n";

// Whether the combination of options fits the command.
bool fits(const BackupCommand& c) {
  if (c.command == "preview") return c.manifest && !c.receipt && !c.preview_id && !c.confirmed;
  if (c.command == "restore") return c.manifest && !c.receipt && (!c.confirmed || c.preview_id);
  return c.receipt && !c.manifest && !c.preview_id;  // rollback
}

std::string error_line(const LocalBackupError& error) {
  json::TextWriter writer;
  writer.begin_object();
  writer.key("code");
  writer.string(error.code);
  writer.key("message");
  writer.string(error.message);
  writer.end_object();
  return writer.take() + "\n";
}

}  // namespace

std::string_view help_text() { return kHelp; }
std::string_view usage_line() { return kUsage; }

support::Result<BackupCommand, LocalBackupError> parse(Args args) {
  const auto invalid = [] { return fail(local_backup::errors::invalid_request()); };
  if (args.size() < 2 || args[0] != "--local-backup") return invalid();
  constexpr std::array<std::string_view, 3> kCommands{"preview", "restore", "rollback"};
  BackupCommand command;
  for (auto name : kCommands) {
    if (args[1] == name) command.command = name;
  }
  if (command.command.empty()) return invalid();
  for (std::size_t next = 2; next < args.size();) {
    const std::string& item = args[next++];
    if (item == "--confirmed") {
      if (command.confirmed) return invalid();
      command.confirmed = true;
      continue;
    }
    const bool manifest = item == "--manifest", receipt = item == "--receipt", preview = item == "--preview-id";
    if (!manifest && !receipt && !preview) return invalid();  // also empty and non-UTF-8 items
    if (next >= args.size()) return invalid();
    const std::string& value = args[next++];
    if (manifest) {
      if (command.manifest) return invalid();
      command.manifest = value;
    } else if (receipt) {
      if (command.receipt) return invalid();
      command.receipt = value;
    } else {
      if (command.preview_id || !support::utf8::valid(value)) return invalid();
      command.preview_id = value;
    }
  }
  if (!fits(command)) return invalid();
  return command;
}

Outcome run(Args args, const CommandRunner& runner) {
  Outcome outcome;
  auto command = parse(args);
  auto result = command ? runner(*command) : fail(command.error());
  if (result) {
    outcome.out = json::dump(*result, json::Style::Pretty) + "\n";
    return outcome;
  }
  outcome.exit_code = 1;
  outcome.err = error_line(result.error());
  if (result.error().code == "invalid_request") outcome.err += kUsage;
  return outcome;
}

Outcome from_subcommand(Args args, const CommandRunner& runner) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) return Outcome{0, std::string(kHelp), ""};
  std::vector<std::string> with_flag{"--local-backup"};
  with_flag.insert(with_flag.end(), args.begin(), args.end());
  return run(with_flag, runner);
}

}  // namespace korvelin::web::launch::backup_cli
