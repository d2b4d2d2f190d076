#include "korvelin-collaboration/commands/switch_notices.hpp"

#include <utility>

#include "korvelin-collaboration/store/messages.hpp"

namespace korvelin::collab::commands {

namespace {

lab_state::ChatMessage status_notice(std::string_view notice_id, const std::string& instance_id, std::string text) {
  lab_state::ChatMessage notice;
  notice.id = std::string(notice_id);
  notice.author = lab_state::MessageRole::lab;
  notice.kind = lab_state::ChatMessageKind::status;
  notice.delivery = lab_state::MessageDelivery::processed;
  notice.instance_id = instance_id;
  notice.text = std::move(text);
  return notice;
}

}  // namespace

StoreResult<bool> conversation_holds_talk(CollaborationStore& store) {
  return store::mapped(store.connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM messages WHERE json_extract(record,'$.author') IN ('user','coordinator') AND "
      "json_extract(record,'$.kind')='text')"));
}

std::optional<lab_state::ChatMessage> coordinator_switch_notice(const lab_state::LabState& state,
                                                                std::string_view target, std::string_view notice_id) {
  if (state.coordinator && state.coordinator->instance_id == target) return std::nullopt;
  const auto instance = state.instances.find(std::string(target));
  if (instance == state.instances.end()) return std::nullopt;
  std::string text(switch_texts::coordinator_switched);
  text += instance->second.label;
  if (instance->second.model) {
    text += switch_texts::label_model_separator;
    text += *instance->second.model;
  }
  return status_notice(notice_id, instance->second.instance_id, std::move(text));
}

std::optional<lab_state::ChatMessage> model_switch_notice(const lab_state::LabState& state,
                                                          std::string_view instance_id,
                                                          const std::optional<std::string>& new_model,
                                                          std::string_view notice_id) {
  const auto instance = state.instances.find(std::string(instance_id));
  if (instance == state.instances.end()) return std::nullopt;
  if (!state.coordinator || state.coordinator->instance_id != instance_id) return std::nullopt;
  const std::optional<std::string>& old_model = instance->second.model;
  if (old_model == new_model) return std::nullopt;
  std::string text;
  if (!old_model) {
    text = std::string(switch_texts::model_set) + *new_model;
  } else if (!new_model) {
    text = std::string(switch_texts::model_from) + *old_model + std::string(switch_texts::model_to_native_default);
  } else {
    text = std::string(switch_texts::model_from) + *old_model + std::string(switch_texts::model_to) + *new_model;
  }
  return status_notice(notice_id, std::string(instance_id), std::move(text));
}

StoreResult<void> write_switch_notice(CollaborationStore& store, std::optional<lab_state::ChatMessage> notice,
                                      const support::Clock& clock) {
  KV_TRY(const bool talk, conversation_holds_talk(store));
  if (!talk || !notice) return {};
  store::StoredMessageReferences references;
  return store::insert_message(store, *notice, references, clock);
}

}  // namespace korvelin::collab::commands
