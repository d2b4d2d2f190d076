#pragma once
// A conversation database with turns inserted by plain SQL, and fakes of the
// coordinator retry bookkeeping and the cost reservations that record what
// they were asked (and can be told to fail).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/turn_evidence.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace korvelin::collab::testing {

using Kind = vocab::CollaborationErrorKind;

class FakeRetry : public store::CoordinatorRetryBookkeeping {
 public:
  store::StoreResult<void> on_turn_error(store::CollaborationStore&, const lab_state::ChatTurn& turn,
                                         const lab_state::TurnError& error) override {
    calls.push_back(turn.id + " " + error.code);
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::vector<std::string> calls;
  std::optional<Kind> failure;
};

class FakeReservations : public store::TurnCostReservations {
 public:
  store::StoreResult<void> release_unused_reservation(store::CollaborationStore&, std::string_view turn_id,
                                                      std::string_view release_reason) override {
    return note("release " + std::string(turn_id) + " " + std::string(release_reason));
  }
  store::StoreResult<void> meter_turn_usage(store::CollaborationStore&, std::string_view turn_id, usage::TurnUsage&,
                                            std::optional<std::string_view> model_key) override {
    return note("meter " + std::string(turn_id) + " " + std::string(model_key.value_or("-")));
  }
  store::StoreResult<void> rehold_reservation(store::CollaborationStore&, std::string_view turn_id) override {
    return note("rehold " + std::string(turn_id));
  }
  store::StoreResult<void> reconcile_reservations(store::CollaborationStore&) override { return note("reconcile"); }

  std::vector<std::string> calls;
  std::optional<std::string> fail_on;  // the first word of the call that fails
  Kind failure = Kind::Busy;

 private:
  store::StoreResult<void> note(std::string call) {
    const bool fails = fail_on && call.starts_with(*fail_on);
    calls.push_back(std::move(call));
    if (fails) return std::unexpected(failure);
    return {};
  }
};

class TurnEvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_collaboration_store(dir_.file("collaboration.sqlite"), "proj", true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }

  static lab_state::ChatTurn turn_of(const std::string& id, const std::string& session,
                          lab_state::ChatTurnState state = lab_state::ChatTurnState::running) {
    lab_state::ChatTurn turn;
    turn.id = id;
    turn.instance_id = "inst";
    turn.session_id = session;
    turn.attempt_id = "att";
    turn.state = state;
    return turn;
  }
  void insert_turn(const lab_state::ChatTurn& turn, std::int64_t ord, bool active = true) {
    ASSERT_TRUE(store_->connection.execute("INSERT INTO turns(id,session,active,record,ord) VALUES(?1,?2,?3,?4,?5)",
                                           turn.id, turn.session_id, active ? 1 : 0, json::to_text(turn), ord));
  }
  void insert_turn(const std::string& id, const std::string& session, std::int64_t ord, bool active = true) {
    insert_turn(turn_of(id, session), ord, active);
  }
  void insert_usage(const std::string& turn, std::string_view record) {
    ASSERT_TRUE(store_->connection.execute("INSERT INTO turn_usage(turn,record) VALUES(?1,?2)", turn, record));
  }
  std::optional<std::string> usage_text(const std::string& turn) {
    return *store_->connection.query_optional<std::string>("SELECT record FROM turn_usage WHERE turn=?1", turn);
  }
  std::int64_t turn_rev(const std::string& turn) {
    return *store_->connection.query_one<std::int64_t>("SELECT rev FROM turns WHERE id=?1", turn);
  }
  std::int64_t feed_rev() { return *store::current_feed_rev(*store_); }

  support::sqlite::testing::TempDir dir_;
  std::optional<store::CollaborationStore> store_;
  FakeRetry retry_;
  FakeReservations reservations_;
};

}  // namespace korvelin::collab::testing
