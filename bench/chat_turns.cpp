// A conversation's message and turn writes on a real collaboration.sqlite in
// a temporary directory: a queued message appended in its own transaction,
// one whole turn (message queued, turn started with it, reported running,
// then completed), a repeated state report (read only, nothing written), and
// the queue read of a recipient with a thousand other messages stored.
// Pricing, budget and retry answer at once here, so the figures are the
// store's own (message references are read from the database as in use).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/temp_directory.hpp"
#include "korvelin-collaboration/store/chat_turns.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"

namespace {

namespace store = korvelin::collab::store;
using korvelin::bench::TempDirectory;
using namespace korvelin::collab::lab_state;

// Every neighbouring step admits the turn and changes nothing.
class AdmittingServices final : public store::TurnServices {
 public:
  store::StoreResult<store::TurnPrice> prepare_turn_reservation(store::CollaborationStore&, const LabState&,
                                                                const ChatTurn&,
                                                                const std::optional<AttemptObservation>&) override {
    return store::TurnPrice{};
  }
  store::StoreResult<void> check_turn_start(store::CollaborationStore&, const ModelAuthorization&, std::uint32_t,
                                            korvelin::vocab::UsdAmount) override {
    return {};
  }
  store::StoreResult<void> on_turn_start(store::CollaborationStore&, LabState&, const ChatTurn&) override { return {}; }
  store::StoreResult<void> insert_reservation(store::CollaborationStore&, std::string_view,
                                              const store::PreparedReservation&) override {
    return {};
  }
  store::StoreResult<void> mark_auto_continued(store::CollaborationStore&, const ChatTurn&) override { return {}; }
  store::StoreResult<bool> on_turn_settled(store::CollaborationStore&, LabState&, const ChatTurn&) override {
    return false;
  }
  store::StoreResult<void> rehold_reservation(store::CollaborationStore&, std::string_view) override { return {}; }
  store::StoreResult<void> reconcile_reservations(store::CollaborationStore&) override { return {}; }
};

store::CollaborationStore open_authorized(const TempDirectory& dir) {
  auto opened = store::open_collaboration_store(dir.path() + "/collaboration.sqlite", "project-1", true);
  if (!opened) std::abort();
  auto state = store::read_lab_state(*opened);
  if (!state) std::abort();
  state->authorization.native_config = true;
  state->authorization.model_calls = true;
  if (!opened->connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", state->to_json())) std::abort();
  return std::move(*opened);
}

ChatMessage queued(std::string id, std::string recipient) {
  ChatMessage m;
  m.id = std::move(id);
  m.text = "Please look at the failing build and tell me what you find.";
  m.recipient = std::move(recipient);
  return m;
}

void BM_AppendQueuedMessage(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_authorized(dir);
  store::StoredMessageReferences references;
  std::uint64_t n = 0;
  for (auto _ : state) {
    if (!store::append_message_tx(s, queued("m" + std::to_string(++n), "coord"), references)) std::abort();
  }
}
BENCHMARK(BM_AppendQueuedMessage)->UseRealTime();

void BM_WholeTurn(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_authorized(dir);
  store::StoredMessageReferences references;
  AdmittingServices services;
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(++n);
    if (!store::append_message_tx(s, queued("m" + id, "coord"), references)) std::abort();
    ChatTurn turn;
    turn.id = "t" + id;
    turn.instance_id = "coord";
    turn.session_id = "s1";
    turn.attempt_id = "a1";
    turn.role = MessageRole::coordinator;
    turn.state = ChatTurnState::writing;
    turn.messages = {"m" + id};
    if (!store::start_turn(s, services, turn)) std::abort();
    if (!store::update_turn(s, services, turn.id, ChatTurnState::running)) std::abort();
    if (!store::update_turn(s, services, turn.id, ChatTurnState::completed)) std::abort();
  }
}
BENCHMARK(BM_WholeTurn)->UseRealTime();

void BM_RepeatedStateReport(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_authorized(dir);
  store::StoredMessageReferences references;
  AdmittingServices services;
  if (!store::append_message_tx(s, queued("m1", "coord"), references)) std::abort();
  ChatTurn turn;
  turn.id = "t1";
  turn.instance_id = "coord";
  turn.session_id = "s1";
  turn.attempt_id = "a1";
  turn.state = ChatTurnState::writing;
  turn.messages = {"m1"};
  if (!store::start_turn(s, services, turn)) std::abort();
  if (!store::update_turn(s, services, "t1", ChatTurnState::running)) std::abort();
  for (auto _ : state) {
    if (!store::update_turn(s, services, "t1", ChatTurnState::running)) std::abort();
  }
}
BENCHMARK(BM_RepeatedStateReport)->UseRealTime();

void BM_QueuedForRecipientAmongOthers(benchmark::State& state) {
  TempDirectory dir;
  auto s = open_authorized(dir);
  store::StoredMessageReferences references;
  for (int i = 0; i < 1000; ++i) {
    if (!store::append_message_tx(s, queued("other" + std::to_string(i), "exec-" + std::to_string(i % 10)),
                                  references)) {
      std::abort();
    }
  }
  for (int i = 0; i < 8; ++i) {
    if (!store::append_message_tx(s, queued("mine" + std::to_string(i), "coord"), references)) std::abort();
  }
  for (auto _ : state) {
    auto page = store::queued_for_run(s, "coord", std::nullopt, std::nullopt, 256);
    if (!page || page->size() != 8) std::abort();
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_QueuedForRecipientAmongOthers)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
