#pragma once
// The one failure value of the SQLite layer. A condition says what went wrong
// in terms the stores branch on; SQLite's codes and message are kept for
// diagnostics. Each store maps Error into its own kinds with one function,
// usually "is_busy() → its busy kind, anything else → its storage kind".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvelin::support::sqlite {

enum class Condition : std::uint8_t {
  Sqlite,             // SQLite answered a failing result code (`code`)
  NoRow,              // a statement returned no row where one was required
  ColumnType,         // a column of another type (NULL included), a column index out of range, text not UTF-8
  OutOfRange,         // an integer outside the range asked for (pragma and column reads, u64 binds)
  InvalidText,        // a bound text that is not UTF-8, or an SQL text with a NUL or invalid UTF-8
  ParameterCount,     // the values given differ in number from the statement's parameters
  NoStatement,        // an SQL text holding only white space and comments
  SecondStatement,    // an SQL text holding more than one statement
  RowFromExecute,     // a statement run as an execution produces result rows
  InvalidPath,        // a database path holding a NUL or not valid UTF-8
  PathForm,           // a path that is not absolute where one must be, or has no file name
  StatementsInUse,    // close or release while a statement handle is still out
  Closed,             // the connection was closed (or moved from)
  JournalModeRefused, // SQLite kept another journal mode than the one asked for
  BackupNamesTaken,   // every schema backup name from 1 to 10000 exists already
  BackupStepBusy,     // an online backup step found the source busy or locked (`code`)
  FileSystem,         // a system call on a backup file failed (`os_error`)
};

struct Error {
  Condition condition = Condition::Sqlite;
  int code = 0;         // SQLite's extended result code (Sqlite, BackupStepBusy), else 0
  int os_error = 0;     // errno (FileSystem), else 0
  std::string message;  // diagnostics only: never shown to users, never matched on

  // The low 8 bits of the extended code.
  int primary_code() const { return code & 0xff; }
  // SQLite reported the database busy (5) or locked (6), extended forms
  // included. A busy backup step is its own condition and is not "busy" here:
  // its owners report it as a failed copy, not as a retryable lock.
  bool is_busy() const;
  // One line for logs and test output: "sqlite (code 5): database is locked".
  std::string describe() const;
};

template <class T>
using SqlResult = std::expected<T, Error>;

// snake_case name of a condition, e.g. "second_statement".
std::string_view condition_name(Condition condition);

}  // namespace korvelin::support::sqlite
