#include "korvelin-application/service/material_versions.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "korvelin-application/material_draft.hpp"
#include "korvelin-application/sqlite/journals.hpp"
#include "korvelin-application/sqlite/material_inputs.hpp"
#include "korvelin-application/sqlite/materials.hpp"
#include "korvelin-application/sqlite/request_text.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/version_text.hpp"

namespace korvelin::application::materials {

namespace role = domain::role;
namespace src = material_source;
using Kind = ApplicationError::Kind;

namespace {

const std::string* instance_of(const domain::Principal& principal) {
  if (const auto* instance = std::get_if<role::Instance>(&principal.role)) return &instance->instance;
  return nullptr;
}

bool user_or_coordinator(const domain::Principal& principal) {
  return std::holds_alternative<role::User>(principal.role) || std::holds_alternative<role::Coordinator>(principal.role);
}

std::string_view kind_of(const MaterialSource& source) {
  if (std::holds_alternative<src::Markdown>(source)) return "markdown";
  if (std::holds_alternative<src::WorkspaceFile>(source)) return "workspace_file";
  return "external_link";
}

bool snapshot_file_name(std::string_view name) {
  constexpr std::string_view prefix = "content-";
  return name.starts_with(prefix) && std::ranges::all_of(name, [](char ch) {
           return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
         });
}

// The captured content must be what the source says. A digest that is not
// 64 lower-case hex digits is refused here: stored, it would make the
// version unreadable.
Result<void> check_content(const MaterialSource& source, const MaterialContent& content) {
  if (const auto* markdown = std::get_if<src::Markdown>(&source)) {
    if (content.view.text != markdown->text || content.snapshot_file || content.captured_digest) return invalid();
  } else if (const auto* link = std::get_if<src::ExternalLink>(&source)) {
    if (content.view.external_url != link->url || content.snapshot_file || content.captured_digest) return invalid();
  } else {
    if (!content.snapshot_file || !snapshot_file_name(*content.snapshot_file)) return invalid();
    if (content.captured_digest && !check_content_digest(*content.captured_digest)) return invalid();
  }
  return {};
}

// Who may write from this origin, and on behalf of which run.
Result<void> check_origin(sqlite::WriteTransaction& transaction, std::string_view project_id,
                          const domain::Principal& principal, const MaterialOrigin& origin, bool material_exists,
                          std::string_view material_id) {
  auto& connection = transaction.connection();
  KV_TRY(const sqlite::LoadedTask loaded, sqlite::replay_task(connection, project_id, origin.task_id));
  const domain::task::Task& task = loaded.task;
  if (std::ranges::find(task.revisions, origin.revision, &domain::task::Revision::number) == task.revisions.end()) {
    return invalid();
  }
  const std::string* instance = instance_of(principal);
  if (origin.run_id) {
    const domain::task::Run* run = task.find_run(*origin.run_id);
    if (run == nullptr) return fail(Kind::NotFound);
    if (instance != nullptr &&
        (run->instance_id != *instance || !run->live() || origin.revision != run->covered_revision())) {
      return fail(Kind::Forbidden);
    }
  } else if (instance != nullptr) {
    return fail(Kind::Forbidden);
  }
  if (const auto* coordinator = std::get_if<role::Coordinator>(&principal.role)) {
    if (task.coordinator_id != coordinator->instance) return fail(Kind::Forbidden);
  }
  if (material_exists && instance != nullptr) {
    // An executor adds versions only to materials that began in a run of
    // the same task.
    KV_TRY(const StoredMaterial first, sqlite::read_material_version(connection, material_id, "1"));
    const auto& first_origin = first.view.origin;
    if (!first_origin || !first_origin->run_id || first_origin->task_id != origin.task_id) {
      return fail(Kind::Forbidden);
    }
  }
  return {};
}

// An executor may cite only inputs its run adopted.
Result<void> check_adopted_inputs(sqlite::db::Connection& connection, const MaterialOrigin& origin,
                                  const std::vector<MaterialRef>& inputs) {
  if (inputs.empty()) return {};
  KV_TRY(const std::optional<MaterialInputGroup> group,
         sqlite::read_run_material_input_group(connection, origin.task_id, origin.run_id.value_or(""), origin.revision));
  if (!group) return fail(Kind::Forbidden);
  for (const MaterialRef& ref : inputs) {
    const bool adopted = std::ranges::any_of(group->inputs, [&](const MaterialInput& input) {
      return input.material_id == ref.material_id && input.version == ref.version && input.adopted_turn_id;
    });
    if (!adopted) return fail(Kind::Forbidden);
  }
  return {};
}

// The checks before the principal: ids, then the draft.
Result<void> check_request(std::string_view command_id, std::string_view material_id, const MaterialDraft& draft) {
  if (!vocab::identity::is_valid_id(command_id) || !vocab::identity::is_valid_id(material_id)) return invalid();
  return validate_material_request(draft);
}

Result<MaterialView> write_version(ApplicationService& service, const domain::Principal& principal,
                                   MaterialAuthor author, std::string_view command_id, std::string_view material_id,
                                   std::optional<std::uint64_t> expected_version, MaterialDraft draft,
                                   MaterialContent content, std::uint64_t now_ms,
                                   std::optional<SharedMaterialSource> shared_source) {
  KV_TRY(const std::string request,
         material_command_request(material_id, expected_version, draft, principal, shared_source));
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  const sqlite::CommandJournal journal = sqlite::material_journal(connection);
  KV_TRY(std::optional<MaterialView> stored, journal.find<MaterialView>(command_id, request));
  if (stored) return std::move(*stored);

  KV_TRY(const std::optional<StoredMaterial> current_material, sqlite::find_material(transaction, material_id));
  std::uint64_t current = 0;
  if (current_material) {
    KV_TRY(current, vocab::records::parse_plain_version_text(current_material->view.version));
  }
  if (current != expected_version.value_or(0)) return fail(Kind::VersionConflict);
  if (draft.origin) {
    KV_TRY_VOID(check_origin(transaction, service.project_id(), principal, *draft.origin, current_material.has_value(),
                             material_id));
  } else if (instance_of(principal) != nullptr) {
    return fail(Kind::Forbidden);
  }
  for (const MaterialRef& ref : draft.inputs) {
    KV_TRY_VOID(sqlite::read_material_version(connection, ref.material_id, ref.version));
  }
  if (instance_of(principal) != nullptr) KV_TRY_VOID(check_adopted_inputs(connection, *draft.origin, draft.inputs));
  KV_TRY_VOID(check_content(draft.content, content));
  if (current >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid();
  const std::string version = std::to_string(current + 1);

  StoredMaterial material{
      MaterialView{std::string(material_id), version, version, std::move(draft.title), std::move(draft.category),
                   std::move(draft.tags), std::string(kind_of(draft.content)), std::move(draft.change_note),
                   std::move(author), std::move(draft.origin), std::move(draft.inputs), std::to_string(now_ms),
                   std::move(content.view), std::move(shared_source)},
      std::move(content.snapshot_file), std::move(content.captured_digest)};
  KV_TRY_VOID(sqlite::insert_material_version(transaction, material));
  KV_TRY_VOID(journal.record(command_id, request, material.view));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return std::move(material.view);
}

Result<domain::Principal> resolve_importer(ApplicationService& service, std::string_view caller_key,
                                           const MaterialDraft& draft, const SharedMaterialSource& shared_source) {
  KV_TRY(domain::Principal principal, resolve_principal(service, caller_key));
  if (!user_or_coordinator(principal) || shared_source.project_id != service.project_id() || draft.origin ||
      !draft.inputs.empty()) {
    return fail(Kind::Forbidden);
  }
  return principal;
}

Result<void> check_shared_source(const SharedMaterialSource& shared_source) {
  using vocab::identity::is_valid_id;
  if (!is_valid_id(shared_source.publication_id) || !is_valid_id(shared_source.conversation_id) ||
      !is_valid_id(shared_source.material_id)) {
    return invalid();
  }
  KV_TRY_VOID(vocab::records::parse_version_text(shared_source.version));
  return {};
}

Result<std::optional<MaterialView>> look_up(ApplicationService& service, std::string_view command_id,
                                            std::string_view request) {
  return sqlite::material_journal(service.store.connection).find<MaterialView>(command_id, request);
}

}  // namespace

Result<std::string> material_command_request(std::string_view material_id,
                                             std::optional<std::uint64_t> expected_version, const MaterialDraft& draft,
                                             const domain::Principal& principal,
                                             const std::optional<SharedMaterialSource>& shared_source) {
  auto draft_text = json::try_to_text(draft);
  if (!draft_text) return invalid();
  std::string text = sqlite::stored_request_text(material_id, expected_version, *draft_text, principal.write_json());
  if (shared_source) {
    // A draft taken over from a publication carries its source last.
    text.pop_back();
    text += ',';
    text += json::to_text(*shared_source);
    text += ']';
  }
  return text;
}

Result<MaterialView> create_material_version(ApplicationService& service, std::string_view caller_key,
                                             std::string_view command_id, std::string_view material_id,
                                             std::optional<std::uint64_t> expected_version, MaterialDraft draft,
                                             MaterialContent content, std::uint64_t now_ms,
                                             std::optional<SharedMaterialSource> shared_source) {
  KV_TRY_VOID(check_request(command_id, material_id, draft));
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  KV_TRY(MaterialAuthor author, author_for_caller(principal));
  return write_version(service, principal, std::move(author), command_id, material_id, expected_version,
                       std::move(draft), std::move(content), now_ms, std::move(shared_source));
}

Result<std::optional<MaterialView>> find_create_result(ApplicationService& service, std::string_view caller_key,
                                                       std::string_view command_id, std::string_view material_id,
                                                       std::optional<std::uint64_t> expected_version,
                                                       const MaterialDraft& draft) {
  if (!vocab::identity::is_valid_id(command_id) || !vocab::identity::is_valid_id(material_id)) return invalid();
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  KV_TRY_VOID(author_for_caller(principal));
  KV_TRY(const std::string request,
         material_command_request(material_id, expected_version, draft, principal, std::nullopt));
  return look_up(service, command_id, request);
}

Result<MaterialView> import_shared_material(ApplicationService& service, std::string_view caller_key,
                                            std::string_view command_id, std::string_view material_id,
                                            MaterialDraft draft, MaterialContent content,
                                            SharedMaterialSource shared_source, std::uint64_t now_ms) {
  KV_TRY(const domain::Principal principal, resolve_importer(service, caller_key, draft, shared_source));
  KV_TRY_VOID(check_shared_source(shared_source));
  KV_TRY_VOID(check_request(command_id, material_id, draft));
  KV_TRY(MaterialAuthor author, author_for_caller(principal));
  return write_version(service, principal, std::move(author), command_id, material_id, std::nullopt, std::move(draft),
                       std::move(content), now_ms, std::move(shared_source));
}

Result<std::optional<MaterialView>> find_import_result(ApplicationService& service, std::string_view caller_key,
                                                       std::string_view command_id, std::string_view material_id,
                                                       const MaterialDraft& draft,
                                                       const SharedMaterialSource& shared_source) {
  if (!vocab::identity::is_valid_id(command_id) || !vocab::identity::is_valid_id(material_id)) return invalid();
  KV_TRY(const domain::Principal principal, resolve_importer(service, caller_key, draft, shared_source));
  KV_TRY(const std::string request,
         material_command_request(material_id, std::nullopt, draft, principal, shared_source));
  return look_up(service, command_id, request);
}

}  // namespace korvelin::application::materials

namespace korvelin::application {

Result<MaterialView> read_material_version(ApplicationService& service, std::string_view material_id,
                                           std::optional<std::string_view> version) {
  return sqlite::in_read_transaction(service.store, [&](sqlite::db::Connection& connection) -> Result<MaterialView> {
    KV_TRY(StoredMaterial stored, sqlite::read_material_version(connection, material_id, version));
    return std::move(stored.view);
  });
}

Result<std::optional<std::string>> material_version_record(ApplicationService& service,
                                                           std::string_view material_id, std::string_view version) {
  return sqlite::in_read_transaction(service.store,
                                     [&](sqlite::db::Connection& connection) -> Result<std::optional<std::string>> {
                                       KV_TRY(StoredMaterial stored,
                                              sqlite::read_material_version(connection, material_id, version));
                                       return std::move(stored.captured_digest);
                                     });
}

}  // namespace korvelin::application
