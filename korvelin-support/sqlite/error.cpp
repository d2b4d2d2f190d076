#include "korvelin-support/sqlite/error.hpp"

#include <cstring>

namespace korvelin::support::sqlite {

bool Error::is_busy() const {
  const int primary = primary_code();
  return condition == Condition::Sqlite && (primary == 5 || primary == 6);
}

std::string_view condition_name(Condition condition) {
  switch (condition) {
    case Condition::Sqlite: return "sqlite";
    case Condition::NoRow: return "no_row";
    case Condition::ColumnType: return "column_type";
    case Condition::OutOfRange: return "out_of_range";
    case Condition::InvalidText: return "invalid_text";
    case Condition::ParameterCount: return "parameter_count";
    case Condition::NoStatement: return "no_statement";
    case Condition::SecondStatement: return "second_statement";
    case Condition::RowFromExecute: return "row_from_execute";
    case Condition::InvalidPath: return "invalid_path";
    case Condition::PathForm: return "path_form";
    case Condition::StatementsInUse: return "statements_in_use";
    case Condition::Closed: return "closed";
    case Condition::JournalModeRefused: return "journal_mode_refused";
    case Condition::BackupNamesTaken: return "backup_names_taken";
    case Condition::BackupStepBusy: return "backup_step_busy";
    case Condition::FileSystem: return "file_system";
  }
  return "unknown";
}

std::string Error::describe() const {
  std::string out(condition_name(condition));
  if (code != 0) out += " (code " + std::to_string(code) + ")";
  if (os_error != 0) {
    // strerrordesc_np, unlike strerror, is safe from several threads.
    const char* text = strerrordesc_np(os_error);
    out += " (errno " + std::to_string(os_error) + (text ? std::string(": ") + text : std::string()) + ")";
  }
  if (!message.empty()) out += ": " + message;
  return out;
}

}  // namespace korvelin::support::sqlite
