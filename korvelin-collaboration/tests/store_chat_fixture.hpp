#pragma once
// Shared by the message and turn tests: a real conversation database in a
// temporary directory, a fake clock, fakes of the services that storing
// messages and turns calls (recording each call, failing on request), and
// short ways to build messages and look at rows and counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/store/turn_services.hpp"
#include "korvelin-support/clock.hpp"
#include "korvelin-support/testing/fake_clock.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace korvelin::collab::testing {

using Kind = vocab::CollaborationErrorKind;

// Message references: none listed unless a message id is named in `listed`;
// `failure` fails every look-up.
class FakeMessageServices final : public store::MessageServices {
 public:
  store::StoreResult<bool> lists_references(store::CollaborationStore&, std::string_view message_id) override {
    looked_up.emplace_back(message_id);
    if (failure) return std::unexpected(*failure);
    return listed.contains(std::string(message_id));
  }
  std::set<std::string> listed;
  std::optional<Kind> failure;
  std::vector<std::string> looked_up;
};

// Records each call by name (with the turn id where there is one) and fails
// the operation named in `failures`. Its turn-start retry step and settle
// step change the document only as the test asks.
class FakeTurnServices final : public store::TurnServices {
 public:
  store::StoreResult<store::TurnPrice> prepare_turn_reservation(
      store::CollaborationStore&, const lab_state::LabState&, const lab_state::ChatTurn& turn,
      const std::optional<lab_state::AttemptObservation>& observation) override {
    record("prepare_turn_reservation", turn.id);
    observed_attempt = observation ? std::optional(observation->attempt_id) : std::nullopt;
    if (auto failed = failure("prepare_turn_reservation")) return std::unexpected(*failed);
    return price;
  }
  store::StoreResult<void> check_turn_start(store::CollaborationStore&, const lab_state::ModelAuthorization&,
                                            std::uint32_t used_turns, vocab::UsdAmount amount) override {
    record("check_turn_start", "");
    checked_used_turns = used_turns;
    checked_amount = amount;
    if (auto failed = failure("check_turn_start")) return std::unexpected(*failed);
    return {};
  }
  store::StoreResult<void> on_turn_start(store::CollaborationStore&, lab_state::LabState& state,
                                         const lab_state::ChatTurn& turn) override {
    record("on_turn_start", turn.id);
    if (auto failed = failure("on_turn_start")) return std::unexpected(*failed);
    state.coordinator_retry_initialized = true;
    return {};
  }
  store::StoreResult<void> insert_reservation(store::CollaborationStore& store, std::string_view turn_id,
                                              const store::PreparedReservation& reservation) override {
    record("insert_reservation", std::string(turn_id));
    if (auto failed = failure("insert_reservation")) return std::unexpected(*failed);
    // As the pricing side does: the row beside the turn, in the same transaction.
    if (!store.connection.execute("INSERT INTO cost_reservations(turn,state,record) VALUES(?1,?2,?3)", turn_id,
                                  reservation.state, reservation.record)) {
      return std::unexpected(Kind::Storage);
    }
    return {};
  }
  store::StoreResult<void> mark_auto_continued(store::CollaborationStore&, const lab_state::ChatTurn& turn) override {
    record("mark_auto_continued", turn.id);
    if (auto failed = failure("mark_auto_continued")) return std::unexpected(*failed);
    return {};
  }
  store::StoreResult<bool> on_turn_settled(store::CollaborationStore&, lab_state::LabState& state,
                                           const lab_state::ChatTurn& turn) override {
    record("on_turn_settled", turn.id);
    if (auto failed = failure("on_turn_settled")) return std::unexpected(*failed);
    if (!settle_sets_retry_initialized) return false;
    state.coordinator_retry_initialized = true;
    return true;
  }
  store::StoreResult<void> rehold_reservation(store::CollaborationStore&, std::string_view turn_id) override {
    record("rehold_reservation", std::string(turn_id));
    if (auto failed = failure("rehold_reservation")) return std::unexpected(*failed);
    return {};
  }
  store::StoreResult<void> reconcile_reservations(store::CollaborationStore&) override {
    record("reconcile_reservations", "");
    if (auto failed = failure("reconcile_reservations")) return std::unexpected(*failed);
    return {};
  }

  // The names of the calls, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, turn] : calls) out.push_back(name);
    return out;
  }

  store::TurnPrice price;
  std::map<std::string, Kind> failures;
  bool settle_sets_retry_initialized = false;
  std::vector<std::pair<std::string, std::string>> calls;
  std::optional<std::string> observed_attempt;
  std::optional<std::uint32_t> checked_used_turns;
  std::optional<vocab::UsdAmount> checked_amount;

 private:
  void record(std::string name, std::string turn) { calls.emplace_back(std::move(name), std::move(turn)); }
  std::optional<Kind> failure(const std::string& name) const {
    auto found = failures.find(name);
    return found == failures.end() ? std::nullopt : std::optional(found->second);
  }
};

// The ids of messages or turns, in the order given.
template <class T>
std::vector<std::string> ids_of(const std::vector<T>& records) {
  std::vector<std::string> out;
  for (const T& record : records) out.push_back(record.id);
  return out;
}

class ChatStoreTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kNow = 1'700'000'000'000;

  void SetUp() override {
    auto opened = store::open_collaboration_store(dir_.file("collaboration.sqlite"), "proj", true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }

  static lab_state::ChatMessage message(std::string id, std::optional<std::string> recipient = "coord") {
    lab_state::ChatMessage m;
    m.id = std::move(id);
    m.author = lab_state::MessageRole::user;
    m.kind = lab_state::ChatMessageKind::text;
    m.text = "hello";
    m.delivery = lab_state::MessageDelivery::queued;
    m.recipient = std::move(recipient);
    return m;
  }

  store::StoreResult<lab_state::ChatMessage> append(lab_state::ChatMessage m) {
    return store::append_message_tx(*store_, std::move(m), references_, clock_);
  }
  // Appends and expects success.
  lab_state::ChatMessage stored(lab_state::ChatMessage m) {
    auto result = append(std::move(m));
    EXPECT_TRUE(result.has_value());
    return result.value_or(lab_state::ChatMessage{});
  }

  std::int64_t counter(const std::string& name) {
    return store_->connection.query_one<std::int64_t>("SELECT value FROM feed_counters WHERE name=?1", name).value();
  }
  // delivery column, record text, rev column.
  std::tuple<std::string, std::string, std::int64_t> message_row(const std::string& id) {
    return store_->connection
        .query_one<std::string, std::string, std::int64_t>("SELECT delivery,record,rev FROM messages WHERE id=?1", id)
        .value();
  }
  lab_state::ChatMessage message_record(const std::string& id) {
    return json::from_text<lab_state::ChatMessage>(std::get<1>(message_row(id))).value();
  }

  lab_state::LabState state() { return store::read_lab_state(*store_).value(); }
  void write_state(const lab_state::LabState& state) {
    ASSERT_TRUE(store_->connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", state.to_json()));
  }
  std::string state_text() { return store::read_state_text(*store_).value(); }

  support::sqlite::testing::TempDir dir_;
  std::optional<store::CollaborationStore> store_;
  support::FakeClock clock_{kNow};
  FakeMessageServices references_;
};

}  // namespace korvelin::collab::testing
