#include "korvelin-collaboration/engine/session_notices.hpp"

#include <utility>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"

namespace korvelin::collab::engine {

namespace {

lab_state::ChatMessage problem_notice(std::string id, std::string_view text) {
  lab_state::ChatMessage notice;
  notice.id = std::move(id);
  notice.author = lab_state::MessageRole::lab;
  notice.kind = lab_state::ChatMessageKind::status;
  notice.delivery = lab_state::MessageDelivery::failed;
  notice.text = std::string(text);
  return notice;
}

}  // namespace

store::StoreResult<std::optional<std::string>> post_problem_message(store::CollaborationStore& store,
                                                                    std::string_view text,
                                                                    store::MessageServices& references,
                                                                    const support::Clock& clock) {
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, store::load_lab_state(store));
  if (state->control == lab_state::ControlState::Paused) return std::nullopt;
  KV_TRY(std::string id, commands::pause_for_problem(store, text));
  KV_TRY_VOID(store::append_message_tx(store, problem_notice(id, text), references, clock));
  return id;
}

std::expected<void, Kind> post_problem_message(Engine& engine, std::string_view text) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  store::StoredMessageReferences references;
  KV_TRY_VOID(post_problem_message(*engine.collab, text, references, *engine.clock));
  return {};
}

}  // namespace korvelin::collab::engine
