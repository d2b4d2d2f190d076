#include "korvelin-web/local_backup/restore_guard.hpp"

#include <dirent.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "korvelin-support/fs/path.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-web/local_backup/files.hpp"

namespace korvelin::web::local_backup {
namespace {

namespace fs = support::fs;
using support::fail;

// What the guard reads of a restore receipt.
struct ReceiptFacts {
  bool offline_preview = false;  // an offline restore preview kept in the same directory
  std::string catalog_root;
  std::string phase;
};

support::Result<ReceiptFacts, LocalBackupError> read_receipt(const std::filesystem::path& path,
                                                             std::string_view name) {
  KV_TRY(auto bytes, files::read_stable(path, files::kRecordLimit));
  if (!bytes) return fail(errors::storage());  // vanished since the listing
  auto value = json::parse_value(*bytes);
  if (!value || !value->is_object()) return fail(errors::storage());
  ReceiptFacts facts;
  // Offline previews are named "restore-preview-…" too; one is told apart by
  // its content as well as its name, so a damaged receipt never passes.
  if (name.starts_with("restore-preview-") && value->contains("preview_id") && !value->contains("phase")) {
    facts.offline_preview = true;
    return facts;
  }
  const auto schema = value->find("schema_version");
  const auto root = value->find("catalog_root");
  const auto phase = value->find("phase");
  if (schema == value->end() || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1) {
    return fail(errors::storage());
  }
  if (root == value->end() || !root->is_string() || phase == value->end() || !phase->is_string()) {
    return fail(errors::storage());
  }
  facts.catalog_root = root->get<std::string>();
  facts.phase = phase->get<std::string>();
  return facts;
}

}  // namespace

namespace restore {

support::Result<void, LocalBackupError> check_no_pending_restore(const std::filesystem::path& catalog_root) {
  const auto parent = catalog_root.parent_path();
  if (parent.empty() || parent == catalog_root) return fail(errors::storage());
  const auto directory = parent / "local-restores";
  KV_TRY(bool exists, files::directory_exists(directory));
  if (!exists) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) return fail(errors::storage());
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(errors::storage());
      break;
    }
    const std::string_view name = entry->d_name;
    if (!support::utf8::valid(name) || !name.starts_with("restore-") || !name.ends_with(".json")) continue;
    KV_TRY(ReceiptFacts facts, read_receipt(directory / std::string(name), name));
    if (facts.offline_preview) continue;
    if (fs::same_path(facts.catalog_root, catalog_root.native()) && facts.phase != "restored" &&
        facts.phase != "rolled_back") {
      return fail(errors::restore_pending());
    }
  }
  return {};
}

}  // namespace restore

support::Result<void, LocalBackupError> check_startup(const launch::LaunchConfig& config) {
  const std::string& given = config.private_state.native();
  if (!fs::is_absolute(given) || fs::has_parent_component(given)) return fail(errors::unsafe_path_not_plain());
  auto canonical = fs::canonical_allowing_missing(config.private_state);
  if (!canonical) return fail(errors::storage());
  KV_TRY(auto private_state, files::resolve_safe_path(*canonical));
  const auto parent = private_state.parent_path();
  if (parent.empty() || parent == private_state) return fail(errors::storage());
  KV_TRY(auto registry, files::resolve_safe_path(parent / "project-registry"));
  return restore::check_no_pending_restore(registry);
}

}  // namespace korvelin::web::local_backup
