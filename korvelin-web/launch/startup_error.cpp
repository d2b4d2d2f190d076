#include "korvelin-web/launch/startup_error.hpp"

#include <array>
#include <ostream>

namespace korvelin::web::launch {
namespace {

struct KindRow {
  std::string_view code;
  std::string_view text;  // empty for kinds whose text is carried
};

// One row per kind, in declaration order.
constexpr std::array<KindRow, StartupError::kind_count> kKinds{{
    {"invalid_arguments",
     "use --workspace ABS --private-state ABS --project ID [--web-dir ABS] [--port 3847] "
     "[--ready-file ABS] [--parent-stdin] [--agent-config-root ABS]"},
    {"invalid_web_directory", "web-dir must contain a built index.html and be an absolute directory"},
    {"web_directory_overlaps_private_state", "web-dir must not overlap private state"},
    {"invalid_ready_file", "ready-file must be a new absolute file inside the private state directory"},
    {"ready_file_exists", "ready-file already exists; choose a new filename"},
    {"ready_file_write_failed", "could not publish the private launch information"},
    {"random_unavailable", "secure launch credential generation is unavailable"},
    {"listen_failed", "could not bind the loopback HTTP port"},
    {"serve_failed", "HTTP service stopped unexpectedly"},
    {"shutdown_signal_failed", "could not register the shutdown signal"},
    {"native_shutdown_unconfirmed",
     "native process closure could not be confirmed; saved attempts require reconciliation"},
    {"workspace_error", ""},
    {"", ""},
    {"storage_error", ""},
}};

// The application layer's display texts, in the order of its kinds.
constexpr std::array<std::string_view, vocab::ApplicationError::kind_count> kApplicationTexts{{
    "invalid application input",
    "caller is not authorized for this operation",
    "required policy did not approve this operation",
    "database or caller belongs to another project",
    "event binding does not match its recorded run",
    "application record does not exist",
    "record persistence version has changed",
    "command identity was already used for different content",
    "database schema or record format is not supported",
    "stored records could not be validated",
    "database operation failed",
    "database is busy; check persisted state before retrying",
    "operation violates task domain rules",
    "current task state prevents this delivery",
    "delivery claim is no longer current",
    "record state does not permit this transition",
    "migration backup target already exists and was not overwritten",
    "migration backup could not be completed; original database was not upgraded",
    "native session identity has not been confirmed for this Lab session",
    "the previous session attempt must be closed or reconciled before starting another",
    "this task run already has a recorded native startup attempt",
    "plan definition or role bindings are invalid",
    "upstream current revision requires acceptance",
    "this task requires a user review decision",
    "configured execution requires a confirmed snapshot",
    "this run has exhausted its authorized input turns",
    "this task requires a frozen governed dispatch selection",
    "this task has exhausted its authorized automatic retries",
    "the preceding run requires a current side-effect check and closed execution boundaries",
}};

const KindRow& row(StartupError::Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

StartupError StartupError::workspace(std::string_view ownership_text) {
  StartupError error(Workspace);
  error.carried_message_ = ownership_text;
  return error;
}

StartupError StartupError::reported(std::string_view code, std::string_view message) {
  StartupError error(Reported);
  error.carried_code_ = code;
  error.carried_message_ = message;
  return error;
}

StartupError StartupError::storage(vocab::ApplicationError application_error) {
  StartupError error(Storage);
  error.application_error_ = application_error;
  return error;
}

std::string_view StartupError::code() const {
  return kind_ == Reported ? std::string_view(carried_code_) : row(kind_).code;
}

std::string StartupError::receipt_message() const {
  switch (kind_) {
    case Workspace:
    case Reported:
      return carried_message_;
    case Storage:
      return std::string(startup_error::application_error_text(application_error_));
    default:
      return std::string(row(kind_).text);
  }
}

void PrintTo(const StartupError& error, std::ostream* os) {
  *os << "StartupError(" << error.code() << ": " << startup_error::hint_text(error) << ")";
}

std::string LaunchError::text() const {
  if (const auto* error = std::get_if<StartupError>(&value_)) return startup_error::hint_text(*error);
  return std::get<std::string>(value_);
}

void PrintTo(const LaunchError& error, std::ostream* os) { *os << "LaunchError(" << error.text() << ")"; }

namespace startup_error {

std::string_view kind_code(StartupError::Kind kind) { return row(kind).code; }

std::string hint_text(const StartupError& error) {
  if (error.kind() == StartupError::Reported) {
    std::string text = "[";
    text += error.code();
    text += "]: ";
    text += error.receipt_message();
    return text;
  }
  return error.receipt_message();
}

std::string failure_line(std::string_view text) {
  std::string line = "Korvelin: ";
  line += text;
  line += '\n';
  return line;
}

std::string failure_line(const StartupError& error) { return failure_line(hint_text(error)); }
std::string failure_line(const LaunchError& error) { return failure_line(error.text()); }

std::string_view runtime_failure_line() { return "Korvelin: could not start the service runtime\n"; }

std::string kill_on_close_warning_line(std::string_view code, std::string_view text) {
  std::string line = "Korvelin: warning [";
  line += code;
  line += "]: ";
  line += text;
  line += "; Agent processes started by this service may keep running if it ends unexpectedly\n";
  return line;
}

StartupError from_workspace_error(const vocab::workspace::WorkspaceError& error) {
  return StartupError::workspace(error.message());
}

std::string_view application_error_text(vocab::ApplicationError error) {
  return kApplicationTexts[static_cast<std::size_t>(error.kind())];
}

}  // namespace startup_error
}  // namespace korvelin::web::launch
