#include "korvelin-web/launch/ready_file.hpp"

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/write.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-web/service/fs_guard.hpp"

namespace korvelin::web::launch::ready_file {

namespace fs = support::fs;

namespace {
using json::table::field;
constexpr json::Field ready_fields[] = {
    field<&ReadyRecord::url>("url"),
    field<&ReadyRecord::project_id>("project_id"),
    field<&ReadyRecord::workspace>("workspace"),
    field<&ReadyRecord::service_id>("service_id"),
};
constexpr json::Record ready_table{"ReadyRecord", ready_fields};
}  // namespace

const json::Record& describe(json::of<ReadyRecord>) { return ready_table; }

std::optional<std::string> to_text(const ReadyRecord& record) {
  for (const auto* text : {&record.url, &record.project_id, &record.workspace, &record.service_id}) {
    if (!support::utf8::valid(*text)) return std::nullopt;
  }
  return json::to_text(record);
}

void ReadyFileGuard::drop() {
  if (dropped_) return;
  dropped_ = true;
  // Only the file this run wrote, untouched, is removed; a link or a file
  // that someone replaced stays.
  auto fd = service::fs_guard::open_private_file(path_);
  if (!fd) return;
  auto content = fs::read_bounded(*fd, bytes_.size(), fs::Oversize::Refuse);
  if (!content || *content != bytes_) return;
  (void)fs::remove_if_content(path_, bytes_);
}

std::filesystem::path default_path(const std::optional<std::filesystem::path>& configured,
                                   const std::filesystem::path& private_dir, std::string_view service_id) {
  if (configured) return *configured;
  return private_dir / ("web-ready-" + std::string(service_id) + ".json");
}

namespace {

// The path is still publishable: its directories are real, nothing is there.
std::optional<StartupError::Kind> recheck(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return StartupError::InvalidReadyFile;
  if (!fs::check_directory_chain(path.parent_path(), fs::MissingLevels::Refuse)) return StartupError::InvalidReadyFile;
  const auto entry = fs::inspect(path);
  if (!entry) return StartupError::ReadyFileWriteFailed;
  if (entry->type != fs::EntryType::Missing) return StartupError::ReadyFileExists;
  return std::nullopt;
}

}  // namespace

std::expected<std::unique_ptr<ReadyFileGuard>, StartupError> publish(const std::filesystem::path& checked_path,
                                                                     const ReadyRecord& record) {
  auto bytes = to_text(record);
  if (!bytes) return std::unexpected(StartupError(StartupError::ReadyFileWriteFailed));
  if (const auto failure = recheck(checked_path)) return std::unexpected(StartupError(*failure));

  std::optional<StartupError::Kind> late_failure;
  fs::AtomicWrite options;
  options.temp_prefix = kTempPrefix;
  options.mode = 0600;
  options.replace = false;
  options.before_rename = [&]() -> std::expected<void, fs::FsError> {
    late_failure = recheck(checked_path);
    if (late_failure) return std::unexpected(fs::fs_error(fs::FsErrorKind::InvalidInput));
    return {};
  };
  if (auto written = fs::write_atomic(checked_path, *bytes, options); !written) {
    if (late_failure) return std::unexpected(StartupError(*late_failure));
    if (written.error().is(fs::FsErrorKind::AlreadyExists)) {
      return std::unexpected(StartupError(StartupError::ReadyFileExists));
    }
    return std::unexpected(StartupError(StartupError::ReadyFileWriteFailed));
  }
  return std::make_unique<ReadyFileGuard>(checked_path, std::move(*bytes));
}

}  // namespace korvelin::web::launch::ready_file
