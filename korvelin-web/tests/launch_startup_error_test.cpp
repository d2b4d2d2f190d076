// Codes, texts and standard-error lines of the start-up failures.
#include <gtest/gtest.h>

#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::launch;

TEST(StartupErrorTable, CodesAndTexts) {
  struct Row { StartupError error; std::string_view code; std::string text; };
  const std::vector<Row> rows{
      {StartupError::InvalidArguments, "invalid_arguments",
       "use --workspace ABS --private-state ABS --project ID [--web-dir ABS] [--port 3847] [--ready-file ABS] "
       "[--parent-stdin] [--agent-config-root ABS]"},
      {StartupError::InvalidWebDirectory, "invalid_web_directory",
       "web-dir must contain a built index.html and be an absolute directory"},
      {StartupError::WebDirectoryOverlapsPrivateState, "web_directory_overlaps_private_state",
       "web-dir must not overlap private state"},
      {StartupError::InvalidReadyFile, "invalid_ready_file",
       "ready-file must be a new absolute file inside the private state directory"},
      {StartupError::ReadyFileExists, "ready_file_exists", "ready-file already exists; choose a new filename"},
      {StartupError::ReadyFileWriteFailed, "ready_file_write_failed", "could not publish the private launch information"},
      {StartupError::RandomUnavailable, "random_unavailable", "secure launch credential generation is unavailable"},
      {StartupError::ListenFailed, "listen_failed", "could not bind the loopback HTTP port"},
      {StartupError::ServeFailed, "serve_failed", "HTTP service stopped unexpectedly"},
      {StartupError::ShutdownSignalFailed, "shutdown_signal_failed", "could not register the shutdown signal"},
      {StartupError::NativeShutdownUnconfirmed, "native_shutdown_unconfirmed",
       "native process closure could not be confirmed; saved attempts require reconciliation"},
      {StartupError::workspace("another Lab owner already holds this workspace"), "workspace_error",
       "another Lab owner already holds this workspace"},
      {StartupError::storage(vocab::ApplicationError::Busy), "storage_error",
       "database is busy; check persisted state before retrying"},
      {StartupError::storage(vocab::TaskError::RunEnded), "storage_error", "operation violates task domain rules"},
      {StartupError::storage(vocab::ApplicationError::SideEffectCheckRequired), "storage_error",
       "the preceding run requires a current side-effect check and closed execution boundaries"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.error.code(), row.code);
    EXPECT_EQ(startup_error::hint_text(row.error), row.text);
    EXPECT_EQ(row.error.receipt_message(), row.text);
    EXPECT_EQ(startup_error::failure_line(row.error), "Korvelin: " + row.text + "\n");
  }
}

TEST(StartupErrorTable, ReportedShowsItsCodeOnStandardErrorOnly) {
  auto error = StartupError::reported("local_restore_pending", "本机恢复尚待核对。");
  EXPECT_EQ(error.code(), "local_restore_pending");
  EXPECT_EQ(error.receipt_message(), "本机恢复尚待核对。");
  EXPECT_EQ(startup_error::failure_line(error), "Korvelin: [local_restore_pending]: 本机恢复尚待核对。\n");
}

TEST(StartupErrorLines, LaunchErrorRuntimeAndWarning) {
  EXPECT_EQ(startup_error::failure_line(LaunchError::message("missing value for --port")),
            "Korvelin: missing value for --port\n");
  EXPECT_EQ(startup_error::failure_line(LaunchError(StartupError::InvalidWebDirectory)),
            "Korvelin: web-dir must contain a built index.html and be an absolute directory\n");
  EXPECT_EQ(startup_error::runtime_failure_line(), "Korvelin: could not start the service runtime\n");
  EXPECT_EQ(startup_error::kill_on_close_warning_line("job_assign_failed", "could not do it"),
            "Korvelin: warning [job_assign_failed]: could not do it; Agent processes started by this service may "
            "keep running if it ends unexpectedly\n");
}

}  // namespace
}  // namespace korvelin::web
