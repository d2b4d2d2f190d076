#include "korvelin-collaboration/engine/send.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/governance/answer_delivery.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::collab::engine {

namespace {

lab_state::ChatMessage queued_user_message(std::string_view command_id, std::string_view text,
                                           const std::string& recipient) {
  lab_state::ChatMessage message;
  message.id = std::string(command_id);
  message.author = lab_state::MessageRole::user;
  message.kind = lab_state::ChatMessageKind::text;
  message.text = std::string(text);
  message.delivery = lab_state::MessageDelivery::queued;
  message.recipient = recipient;
  return message;
}

std::expected<void, Kind> check_members(Engine& engine, const std::vector<lab_state::MemberMention>& mentions) {
  if (mentions.empty()) return {};
  if (engine.closed) return std::unexpected(Kind::NotFound);
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, store::load_lab_state(*engine.collab));
  for (const lab_state::MemberMention& mention : mentions) {
    const auto instance = state->instances.find(mention.instance_id);
    if (instance == state->instances.end()) return std::unexpected(Kind::Forbidden);
    if (!state->executor_ids.empty() && std::ranges::find(state->executor_ids, mention.instance_id) ==
                                            state->executor_ids.end()) {
      return std::unexpected(Kind::Forbidden);
    }
    if (mention.label != instance->second.label) return std::unexpected(Kind::ConfigurationChanged);
  }
  return {};
}

}  // namespace

std::expected<void, Kind> send_message(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                                       std::string_view text) {
  if (text.size() > kMaxUserMessageBytes || support::utf8::is_blank(text)) {
    return std::unexpected(Kind::InvalidInput);
  }
  if (engine.closed) return std::unexpected(Kind::NotFound);
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, store::load_lab_state(*engine.collab));
  if (!state->coordinator) return std::unexpected(Kind::InvalidTransition);
  if (!state->authorization.native_config || !state->authorization.model_calls) {
    return std::unexpected(Kind::AuthorizationRequired);
  }
  const std::string recipient = state->coordinator->instance_id;
  KV_TRY_VOID(commands::send_message(*engine.collab, command_id, expected_version, text));
  store::StoredMessageReferences references;
  KV_TRY_VOID(governance::post_message_once(*engine.collab, queued_user_message(command_id, text, recipient),
                                            references, *engine.clock));
  return {};
}

std::expected<void, Kind> send_message_with_references(Engine& engine, std::string_view command_id,
                                                       std::uint64_t expected_version, std::string_view text,
                                                       const lab_state::MessageReferences& references) {
  if (references.empty()) return send_message(engine, command_id, expected_version, text);
  return std::unexpected(Kind::Unsupported);
}

std::expected<void, Kind> validate_message_references(Engine& engine,
                                                      const lab_state::MessageReferences& references) {
  if (!references.file_refs.empty()) return std::unexpected(Kind::Unsupported);
  KV_TRY_VOID(check_members(engine, references.member_refs));
  for (const material_evidence::MaterialEvidenceRef& evidence : references.evidence_refs) {
    if (evidence.owner.project_id != engine.project_id() ||
        evidence.owner.conversation_id != engine.conversation.conversation_id) {
      return std::unexpected(Kind::Forbidden);
    }
  }
  return {};
}

}  // namespace korvelin::collab::engine
