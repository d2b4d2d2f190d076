#pragma once
// The vocabulary of launch failures: the 14 start-up error kinds with their
// codes and fixed texts, the friendly form's wider LaunchError, and the lines
// that `main` writes to standard error for them.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "korvelin-vocab/workspace/ownership.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::web::launch {

class StartupError {
 public:
  // Declared order matters: it is the order of the kinds' table.
  enum class Kind : std::uint8_t {
    InvalidArguments,                  // 0
    InvalidWebDirectory,               // 1
    WebDirectoryOverlapsPrivateState,  // 2
    InvalidReadyFile,                  // 3
    ReadyFileExists,                   // 4
    ReadyFileWriteFailed,              // 5
    RandomUnavailable,                 // 6
    ListenFailed,                      // 7
    ServeFailed,                       // 8
    ShutdownSignalFailed,              // 9
    NativeShutdownUnconfirmed,         // 10
    Workspace,                         // 11: carries the ownership failure's text
    Reported,                          // 12: carries a code and a message
    Storage,                           // 13: carries an application error
  };
  using enum Kind;
  static constexpr std::size_t kind_count = 14;

  // A kind without payload converts implicitly: `fail(StartupError::ListenFailed)`.
  // `Workspace`, `Reported` and `Storage` must be made with their factories.
  constexpr StartupError(Kind kind) : kind_(kind) {}

  // A workspace-ownership failure; `ownership_text` is that failure's own
  // fixed display text ("another Lab owner already holds this workspace").
  static StartupError workspace(std::string_view ownership_text);
  // A failure reported by a step with a code and message of its own (the
  // local-restore check, a project-registry conflict).
  static StartupError reported(std::string_view code, std::string_view message);
  // A failure of the application layer or the task store.
  static StartupError storage(vocab::ApplicationError error);

  Kind kind() const { return kind_; }
  // The code written into the start-up receipt: the kind's own code, or the
  // carried code of `Reported`.
  std::string_view code() const;
  // The text written into the receipt's "message": the kind's fixed text, the
  // carried ownership or application text, or the carried message alone.
  std::string receipt_message() const;
  // The carried application error of `Storage` (meaningless otherwise).
  vocab::ApplicationError application_error() const { return application_error_; }

  bool operator==(const StartupError& other) const = default;
  friend void PrintTo(const StartupError& error, std::ostream* os);

 private:
  Kind kind_;
  std::string carried_code_;     // Reported
  std::string carried_message_;  // Workspace, Reported
  vocab::ApplicationError application_error_ = vocab::ApplicationError::Storage;
};

// The error of the friendly launch form: a start-up error (in practice
// `Workspace` or `InvalidWebDirectory`) or a free message of the parser or the
// default-location resolution.
class LaunchError {
 public:
  LaunchError(StartupError error) : value_(std::move(error)) {}
  static LaunchError message(std::string text) { return LaunchError(std::move(text)); }

  bool is_message() const { return std::holds_alternative<std::string>(value_); }
  const StartupError* startup_error() const { return std::get_if<StartupError>(&value_); }
  // The text after "Korvelin: " on standard error.
  std::string text() const;

  bool operator==(const LaunchError&) const = default;
  friend void PrintTo(const LaunchError& error, std::ostream* os);

 private:
  explicit LaunchError(std::string text) : value_(std::move(text)) {}
  std::variant<StartupError, std::string> value_;
};

namespace startup_error {

// The kind's code as in the table ("listen_failed"); `Reported` has none of
// its own and gives "".
std::string_view kind_code(StartupError::Kind kind);

// The text of a start-up error on standard error: the kind's fixed text, the
// carried ownership or application text, or for `Reported`
// "[" + code + "]: " + message.
std::string hint_text(const StartupError& error);

// The one failure line: "Korvelin: " + text + "\n".
std::string failure_line(std::string_view text);
std::string failure_line(const StartupError& error);
std::string failure_line(const LaunchError& error);

// "Korvelin: could not start the service runtime\n".
std::string_view runtime_failure_line();

// The kill-on-close warning line for a failed binding, from the binding's
// status code and display text.
std::string kill_on_close_warning_line(std::string_view code, std::string_view text);

// The one mapping of a workspace-ownership failure into the start-up kinds:
// `Workspace` carrying the failure's own text.
StartupError from_workspace_error(const vocab::workspace::WorkspaceError& error);

// The fixed English display text of an application error, the message of
// `Storage`.
std::string_view application_error_text(vocab::ApplicationError error);

}  // namespace startup_error

}  // namespace korvelin::web::launch
