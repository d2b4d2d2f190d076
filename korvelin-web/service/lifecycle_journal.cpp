#include "korvelin-web/service/lifecycle_journal.hpp"

#include "korvelin-support/fs/append.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-web/service/private_files.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/service/service_clock.hpp"

namespace korvelin::web::service {

namespace fs = support::fs;

namespace {

// One write of the whole line on a descriptor opened for appending: lines of
// different threads never interleave.
std::expected<void, ServiceError> append_to_journal(ServiceState& state, std::string_view line) {
  const auto file = state.private_state() / kLifecycleJournalFile;
  if (auto checked = private_files::check_record_path(file); !checked) return checked;
  if (!fs::append_line(file, line)) return std::unexpected(ServiceError::Storage);
  return {};
}

std::expected<std::string, ServiceError> current_service_id(ServiceState& state) {
  auto locked = state.lock();
  if (!locked) return std::unexpected(locked.error());
  return (*locked)->status.service_id;
}

}  // namespace

namespace lifecycle_journal {

std::string line_text(std::uint64_t at_ms, const std::optional<std::string>& command_id, std::string_view event,
                      std::string_view service_id) {
  return json::to_text(JournalLine{at_ms, command_id, std::string(event), std::string(service_id)});
}

std::optional<std::string> candidate_line_text(std::uint64_t at_ms, const std::filesystem::path& executable,
                                               std::string_view service_id, const std::filesystem::path& web_dir) {
  auto text = json::try_to_text(CandidateLine{at_ms, "candidate", executable, std::string(service_id), web_dir});
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<void, ServiceError> append(ServiceState& state, std::string_view event,
                                         const std::optional<std::string>& command_id) {
  auto service_id = current_service_id(state);
  if (!service_id) return std::unexpected(service_id.error());
  auto at = service_clock::now_ms(state.clock());
  if (!at) return std::unexpected(at.error());
  return append_to_journal(state, line_text(*at, command_id, event, *service_id));
}

std::expected<void, ServiceError> append_candidate(ServiceState& state, const std::filesystem::path& executable,
                                                   const std::filesystem::path& web_dir) {
  state.set_has_web_dir(!web_dir.empty());
  auto service_id = current_service_id(state);
  if (!service_id) return std::unexpected(service_id.error());
  auto at = service_clock::now_ms(state.clock());
  if (!at) return std::unexpected(at.error());
  auto line = candidate_line_text(*at, executable, *service_id, web_dir);
  if (!line) return std::unexpected(ServiceError::Storage);
  return append_to_journal(state, *line);
}

}  // namespace lifecycle_journal

namespace last_shutdown {

std::expected<void, ServiceError> write(ServiceState& state, const ShutdownRecord& record) {
  return private_files::write_json_atomic(state.private_state() / kLastShutdownFile,
                                          records::shutdown_record_to_text(record));
}

}  // namespace last_shutdown

}  // namespace korvelin::web::service
