#pragma once
// The status notices that the commands changing a conversation's lead write
// in their own transaction: a coordinator switch ("已将主控切换为 …") and a
// change of the coordinator instance's model ("已将模型…"). Both are composed
// from the state as it was before the change, and only in a conversation
// where the user or the coordinator has already written a text: one that
// has not started talking gets no notices.
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

namespace switch_texts {
inline constexpr std::string_view coordinator_switched = "已将主控切换为 ";
inline constexpr std::string_view model_set = "已将模型切换为 ";
inline constexpr std::string_view model_from = "已将模型从 ";
inline constexpr std::string_view model_to = " 切换为 ";
inline constexpr std::string_view model_to_native_default = " 切换为原生默认";
inline constexpr std::string_view label_model_separator = " · ";
}  // namespace switch_texts

// Whether the conversation holds a text message by the user or the
// coordinator. Busy or Storage.
StoreResult<bool> conversation_holds_talk(CollaborationStore& store);

// The coordinator switch notice for `target` under `notice_id`, or none
// when `state` already names it coordinator or it is not an instance.
std::optional<lab_state::ChatMessage> coordinator_switch_notice(const lab_state::LabState& state,
                                                                std::string_view target, std::string_view notice_id);

// The model switch notice of the instance `instance_id` taking `new_model`,
// or none when it is not an instance yet, is not the coordinator's, or its
// model stays the same.
std::optional<lab_state::ChatMessage> model_switch_notice(const lab_state::LabState& state,
                                                          std::string_view instance_id,
                                                          const std::optional<std::string>& new_model,
                                                          std::string_view notice_id);

// Inside a command's transaction: asks whether the conversation holds talk
// and, when it does and `notice` is some, inserts it. Kinds: Busy or
// Storage from the question; the insert's (IdempotencyConflict for another
// message under the notice id, InvalidInput for a notice id over 512 bytes).
StoreResult<void> write_switch_notice(CollaborationStore& store, std::optional<lab_state::ChatMessage> notice,
                                      const support::Clock& clock);

}  // namespace korvelin::collab::commands
