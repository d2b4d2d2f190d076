#include "korvelin-web/launch/startup_receipt.hpp"

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"
#include "korvelin-support/fs/write.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-web/launch/launch_paths.hpp"

namespace korvelin::web::launch::startup_receipt {
namespace {

namespace fs = support::fs;
namespace stdfs = std::filesystem;
using support::fail;

using namespace json::table;

constexpr json::Field error_fields[] = {
    field<&StartupReceiptError::code>("code"),
    field<&StartupReceiptError::message>("message"),
};
constexpr json::Record error_record{"StartupReceiptError", error_fields, json::Unknown::refuse};

constexpr json::Field receipt_fields[] = {
    field<&StartupReceipt::schema_version>("schema_version"),
    field<&StartupReceipt::ready_file>("ready_file"),
    field<&StartupReceipt::workspace>("workspace"),
    field<&StartupReceipt::project_id>("project_id"),
    field<&StartupReceipt::error>("error"),
};
constexpr json::Record receipt_record{"StartupReceipt", receipt_fields, json::Unknown::refuse};

ReceiptError unsupported() { return ReceiptError{ReceiptError::Kind::UnsupportedPath, {}}; }
ReceiptError io(const fs::FsError& error) { return ReceiptError{ReceiptError::Kind::Io, error}; }

// The walk's own refusals are unsupported places; a missing or unreadable
// level is the inspection's failure.
ReceiptError directory_failure(const fs::FsError& error) {
  switch (error.kind) {
    case fs::FsErrorKind::InvalidInput:
    case fs::FsErrorKind::IsLink:
    case fs::FsErrorKind::NotDirectory: return unsupported();
    default: return io(error);
  }
}

bool plain_absolute(const stdfs::path& path) {
  return fs::is_absolute(path.native()) && !fs::has_dot_component(path.native());
}

}  // namespace

const json::Record& describe(json::of<StartupReceiptError>) { return error_record; }
const json::Record& describe(json::of<StartupReceipt>) { return receipt_record; }

std::string ReceiptError::message() const {
  switch (kind) {
    case Kind::UnsupportedPath: return "unsupported startup receipt path";
    case Kind::InvalidReceipt: return "invalid startup receipt";
    case Kind::TooLarge: return "startup receipt too large";
    case Kind::Io: break;
  }
  return fs::describe(io);
}

support::Result<std::string, ReceiptError> content(const LaunchConfig& config, const StartupError& error) {
  StartupReceipt receipt;
  receipt.ready_file = config.ready_file ? config.ready_file->native() : std::string();
  receipt.workspace = config.workspace.native();
  receipt.project_id = config.project_id;
  receipt.error = StartupReceiptError{std::string(error.code()), error.receipt_message()};
  // Paths need not be UTF-8; such a receipt cannot be written as JSON.
  for (std::string_view text : {std::string_view(receipt.ready_file), std::string_view(receipt.workspace),
                                std::string_view(receipt.project_id), std::string_view(receipt.error.code),
                                std::string_view(receipt.error.message)}) {
    if (!support::utf8::valid(text)) return fail(ReceiptError{ReceiptError::Kind::InvalidReceipt, {}});
  }
  return json::to_text(receipt);
}

support::Result<stdfs::path, ReceiptError> resolve_private_dir(const stdfs::path& path,
                                                              const std::optional<stdfs::path>& trusted_root) {
  if (!plain_absolute(path)) return fail(unsupported());
  const auto names = fs::components(path.native());
  std::size_t first_checked = 0;
  if (trusted_root && fs::is_within(path.native(), trusted_root->native())) {
    first_checked = fs::components(trusted_root->native()).size() + 1;
  }
  stdfs::path level = "/";
  for (std::size_t i = 0; i <= names.size(); ++i) {
    if (i > 0) level /= std::string(names[i - 1]);
    if (i < first_checked) continue;
    auto entry = fs::inspect(level);
    if (!entry) return fail(io(entry.error()));
    if (entry->type == fs::EntryType::Missing) return fail(io(fs::fs_error(fs::FsErrorKind::NotFound)));
    if (entry->type != fs::EntryType::Directory) return fail(unsupported());
  }
  auto canonical = fs::canonical_path(path);
  if (!canonical) return fail(io(canonical.error()));
  auto entry = fs::inspect(*canonical);
  if (!entry) return fail(io(entry.error()));
  if (entry->type != fs::EntryType::Directory) return fail(unsupported());
  return *canonical;
}

support::Result<std::optional<stdfs::path>, ReceiptError> write(const LaunchConfig& config,
                                                               const StartupError& error) {
  if (!config.ready_file) return std::optional<stdfs::path>{};
  const stdfs::path& ready_file = *config.ready_file;
  if (!plain_absolute(ready_file) || !plain_absolute(config.workspace)) return fail(unsupported());
  // The private state directory the user named is canonicalised once. The
  // ready file's directory is the one the launch's own ready-file check
  // accepts (reached through no link at all), so a receipt never lands where
  // the launch would have refused the ready file.
  KV_TRY(stdfs::path private_dir, resolve_private_dir(config.private_state, config.private_state));
  auto directory = launch_paths::ready_file_directory(ready_file, private_dir);
  if (!directory) return fail(directory_failure(directory.error()));
  const stdfs::path& resolved_parent = *directory;
  const std::string name = ready_file.filename().native();
  if (name.empty() || !support::utf8::valid(name) || name.find(':') != std::string::npos) {
    return fail(unsupported());
  }
  auto existing = fs::inspect(resolved_parent / name);
  if (!existing) return fail(io(existing.error()));
  if (existing->type != fs::EntryType::Missing && existing->type != fs::EntryType::Regular) {
    return fail(unsupported());
  }
  KV_TRY(std::string text, content(config, error));
  if (text.size() > kMaxBytes) return fail(ReceiptError{ReceiptError::Kind::TooLarge, {}});
  stdfs::path receipt = resolved_parent / (name + std::string(kSuffix));
  if (auto written = fs::write_new_file(receipt, text); !written) return fail(io(written.error()));
  return std::optional<stdfs::path>(std::move(receipt));
}

}  // namespace korvelin::web::launch::startup_receipt
