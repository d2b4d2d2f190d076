#pragma once
// A user's message entering the conversation: the "send" command takes the
// caller's command id and moves the version on, then the message is stored
// under that id, queued for the coordinator of the moment. Nothing is
// delivered here; the pump's coordinator step finds the queued message.
// The two writes are separate transactions in that order, so a send whose
// message could not be stored is completed by a retry with the same id.
#include <cstdint>
#include <expected>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/message_references.hpp"

namespace korvelin::collab::engine {

// The longest message text, in bytes.
inline constexpr std::size_t kMaxUserMessageBytes = 16384;

// In this order: InvalidInput for a text over 16384 bytes or blank (the
// text is kept untrimmed); NotFound for a closed engine; the state read's
// kinds; InvalidTransition without a coordinator; AuthorizationRequired
// when native configuration or model calls are not authorized; the
// command's kinds (InvalidInput, IdempotencyConflict, VersionConflict,
// CoordinatorLocked, Busy, Storage); then the message's (IdempotencyConflict
// for another message under the id, CoordinatorLocked during a handoff). A
// repeat of an applied send answers Ok with its one message, also after a
// turn took the message or a handoff gave it another recipient.
std::expected<void, Kind> send_message(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                                       std::string_view text);

// Without references exactly `send_message`. A message that carries
// references is Unsupported: storing references with their excerpts needs
// the message-reference service, which does not exist yet.
std::expected<void, Kind> send_message_with_references(Engine& engine, std::string_view command_id,
                                                       std::uint64_t expected_version, std::string_view text,
                                                       const lab_state::MessageReferences& references);

// Checks references against the conversation: workspace files (Unsupported
// while the workspace check does not exist), then named members (NotFound
// for a closed engine; Forbidden for an id that is not an instance, or not
// in a non-empty team; ConfigurationChanged for a label that is not the
// instance's current one), then evidence (Forbidden when it belongs to
// another project or conversation). The first failing reference answers.
std::expected<void, Kind> validate_message_references(Engine& engine, const lab_state::MessageReferences& references);

}  // namespace korvelin::collab::engine
