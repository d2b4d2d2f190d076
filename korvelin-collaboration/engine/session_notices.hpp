#pragma once
// Problem notices: when something about the conversation's agents has to be
// told to the user, the conversation pauses first and a notice from the Lab
// says why. A paused conversation gets no further notices, so a failure that
// repeats on every pump pass posts one notice, not one per pass.
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::engine {

// Pauses the conversation under a fresh "problem-" command id and appends
// the notice under the same id (author lab, kind status, delivery failed).
// Answers the id, or none when the conversation was already paused and
// nothing was done. A failing append leaves the pause in force. Kinds: the
// state read's, the command's, the append's.
store::StoreResult<std::optional<std::string>> post_problem_message(
    store::CollaborationStore& store, std::string_view text, store::MessageServices& references,
    const support::Clock& clock = support::SystemClock::instance());
// The same on the engine's conversation; NotFound for a closed engine.
std::expected<void, Kind> post_problem_message(Engine& engine, std::string_view text);

}  // namespace korvelin::collab::engine
