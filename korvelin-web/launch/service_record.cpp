#include "korvelin-web/launch/service_record.hpp"

#include <unistd.h>

#include "korvelin-support/fs/file.hpp"
#include <nlohmann/json.hpp>

#include "korvelin-support/json/value.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-web/service/fs_guard.hpp"
#include "korvelin-web/service/private_files.hpp"
#include "korvelin-web/service/service_clock.hpp"

namespace korvelin::web::launch::service_record {

namespace fs = support::fs;

namespace {
using json::table::field;
// Written in ascending byte order of the names.
constexpr json::Field service_fields[] = {
    field<&ServiceRecord::executable>("executable"),
    field<&ServiceRecord::pid>("pid"),
    field<&ServiceRecord::project_id>("project_id"),
    field<&ServiceRecord::ready_file>("ready_file"),
    field<&ServiceRecord::schema_version>("schema_version"),
    field<&ServiceRecord::service_id>("service_id"),
    field<&ServiceRecord::started_at_ms>("started_at_ms"),
    field<&ServiceRecord::web_dir>("web_dir"),
    field<&ServiceRecord::workspace>("workspace"),
};
constexpr json::Record service_table{"ServiceRecord", service_fields};
}  // namespace

const json::Record& describe(json::of<ServiceRecord>) { return service_table; }

std::optional<std::string> to_text(const ServiceRecord& record) {
  for (const auto* text : {&record.executable, &record.project_id, &record.ready_file, &record.service_id,
                           &record.web_dir, &record.workspace}) {
    if (!support::utf8::valid(*text)) return std::nullopt;
  }
  return json::to_text(record);
}

namespace {

// An existing record may be replaced only when it is ours: schema 1, this
// project and this workspace.
bool belongs_here(std::string_view bytes, const WriteInput& input) {
  const auto value = json::parse_value(bytes);
  if (!value || !value->is_object()) return false;
  const auto& object = *value;
  const auto version = object.find("schema_version");
  const auto project = object.find("project_id");
  const auto workspace = object.find("workspace");
  if (version == object.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) return false;
  if (project == object.end() || !project->is_string() || project->get<std::string>() != input.project_id) return false;
  return workspace != object.end() && workspace->is_string() &&
         workspace->get<std::string>() == input.workspace.native();
}

}  // namespace

std::expected<void, StartupError> write(const WriteInput& input, const support::Clock& clock) {
  const StartupError failed(StartupError::ReadyFileWriteFailed);
  const auto path = input.private_dir / kFileName;
  if (!fs::check_directory_chain(input.private_dir, fs::MissingLevels::Refuse)) return std::unexpected(failed);
  const auto entry = fs::inspect(path);
  if (!entry) return std::unexpected(failed);
  if (entry->type != fs::EntryType::Missing) {
    auto fd = service::fs_guard::open_private_file(path);
    if (!fd) return std::unexpected(failed);
    const auto bytes = fs::read_bounded(*fd, kReadLimit, fs::Oversize::Truncate);
    if (!bytes) return std::unexpected(failed);
    if (!belongs_here(*bytes, input)) return std::unexpected(StartupError(StartupError::ReadyFileExists));
  }
  const auto now = service::service_clock::now_ms(clock);
  if (!now) return std::unexpected(failed);

  ServiceRecord record;
  record.executable = input.executable.native();
  record.pid = ::getpid();
  record.project_id = input.project_id;
  record.ready_file = input.ready_file.native();
  record.service_id = input.service_id;
  record.started_at_ms = *now;
  record.web_dir = input.web_dir.native();
  record.workspace = input.workspace.native();
  const auto text = to_text(record);
  if (!text) return std::unexpected(failed);
  if (!service::private_files::write_json_atomic(path, *text)) return std::unexpected(failed);
  return {};
}

}  // namespace korvelin::web::launch::service_record
