// Turn annotations and lookups, the feed counters they take, and the decoding
// rule for stored records, on a real conversation database.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/reground.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
using korvelin::collab::lab_state::ChatTurn;
using korvelin::collab::lab_state::ContextReading;
using Kind = korvelin::vocab::CollaborationErrorKind;

class TurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_collaboration_store(dir_.file("collaboration.sqlite"), "proj", true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }

  void insert_turn(const std::string& id, const std::string& session, std::int64_t ord, const ChatTurn& turn) {
    ASSERT_TRUE(store_->connection.execute("INSERT INTO turns(id,session,active,record,ord) VALUES(?1,?2,1,?3,?4)", id,
                                           session, korvelin::json::to_text(turn), ord));
  }
  ChatTurn turn_of(const std::string& id, const std::string& session) {
    ChatTurn turn;
    turn.id = id;
    turn.instance_id = "inst";
    turn.session_id = session;
    turn.attempt_id = "att";
    return turn;
  }
  std::string record(const std::string& id) {
    return *store_->connection.query_one<std::string>("SELECT record FROM turns WHERE id=?1", id);
  }
  std::int64_t rev() { return *store::current_feed_rev(*store_); }

  korvelin::support::sqlite::testing::TempDir dir_;
  std::optional<store::CollaborationStore> store_;
};

TEST_F(TurnsTest, LastActivityOnlyRises) {
  auto turn = turn_of("t1", "s1");
  turn.last_activity_at_ms = 100;
  insert_turn("t1", "s1", 1, turn);
  const std::string before = record("t1");

  for (std::uint64_t at : {100u, 50u}) {
    ASSERT_TRUE(store::raise_turn_last_activity(*store_, "t1", at).has_value());
    EXPECT_EQ(record("t1"), before) << at;
    EXPECT_EQ(rev(), 0) << at;
  }
  ASSERT_TRUE(store::raise_turn_last_activity(*store_, "t1", 150).has_value());
  turn.last_activity_at_ms = 150;
  EXPECT_EQ(record("t1"), korvelin::json::to_text(turn));
  EXPECT_EQ(rev(), 1);
  EXPECT_EQ(*store_->connection.query_one<std::int64_t>("SELECT rev FROM turns WHERE id='t1'"), 1);

  EXPECT_EQ(store::raise_turn_last_activity(*store_, "none", 1).error(), Kind::NotFound);
}

TEST_F(TurnsTest, ContextReadingWrittenOnlyWhenTheCountsChange) {
  auto turn = turn_of("t1", "s1");
  turn.context = ContextReading{std::nullopt, 1000, 5};
  insert_turn("t1", "s1", 1, turn);
  const std::string before = record("t1");

  struct Case {
    const char* name;
    std::string turn_id;
    std::string session;
    ContextReading reading;
    bool writes;
  };
  const Case cases[]{
      {"same counts, newer time", "t1", "s1", {std::nullopt, 1000, 9}, false},
      {"another session", "t1", "s2", {7, 2000, 9}, false},
      {"no such turn", "none", "s1", {7, 2000, 9}, false},
      {"used tokens added", "t1", "s1", {7, 1000, 9}, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store::record_turn_context_reading(*store_, c.turn_id, c.session, c.reading).has_value()) << c.name;
    EXPECT_EQ(record("t1") != before, c.writes) << c.name;
    EXPECT_EQ(rev(), c.writes ? 1 : 0) << c.name;
  }
  turn.context = ContextReading{7, 1000, 9};
  EXPECT_EQ(record("t1"), korvelin::json::to_text(turn));
}

TEST_F(TurnsTest, DamagedRecordIsCorruptAndLeftAsItIs) {
  ASSERT_TRUE(store_->connection.execute("INSERT INTO turns(id,session,active,record) VALUES('t','s1',1,'{\"id\":1}')"));
  EXPECT_EQ(store::raise_turn_last_activity(*store_, "t", 5).error(), Kind::CorruptStore);
  EXPECT_EQ(store::record_turn_context_reading(*store_, "t", "s1", {1, 2, 3}).error(), Kind::CorruptStore);
  EXPECT_EQ(record("t"), "{\"id\":1}");
  EXPECT_EQ(rev(), 0);
  // The transactions were rolled back: a new write transaction opens.
  EXPECT_TRUE(store::next_feed_rev_tx(*store_).has_value());
  EXPECT_EQ(rev(), 1);
}

TEST_F(TurnsTest, LatestTurnAndSubstantiveActivity) {
  EXPECT_EQ(store::latest_turn_id_of_session(*store_, "s1").value(), std::nullopt);
  insert_turn("a", "s1", 3, turn_of("a", "s1"));
  insert_turn("b", "s1", 3, turn_of("b", "s1"));
  insert_turn("c", "s1", 2, turn_of("c", "s1"));
  insert_turn("d", "s2", 9, turn_of("d", "s2"));
  EXPECT_EQ(store::latest_turn_id_of_session(*store_, "s1").value(), "b");

  auto insert_activity = [&](const std::string& id, const std::string& record) {
    ASSERT_TRUE(store_->connection.execute(
        "INSERT INTO activities(id,rev,ord,turn,role,status,record) VALUES(?1,1,1,'a','executor','completed',?2)", id,
        record));
  };
  for (const char* kind : {"read", "search", "reasoning", "plan"}) {
    insert_activity(std::string("act-") + kind, std::string("{\"kind\":\"") + kind + "\"}");
  }
  insert_activity("act-none", "{}");
  EXPECT_FALSE(store::turn_has_substantive_activity(*store_, "a").value());
  insert_activity("act-command", "{\"kind\":\"command\"}");
  EXPECT_TRUE(store::turn_has_substantive_activity(*store_, "a").value());
  EXPECT_FALSE(store::turn_has_substantive_activity(*store_, "b").value());
}

TEST_F(TurnsTest, FeedCountersAdvanceInsideTheirTransaction) {
  EXPECT_EQ(store::next_feed_rev_tx(*store_).value(), 1);
  EXPECT_EQ(store::next_feed_rev_tx(*store_).value(), 2);
  {
    auto transaction = store::sql_begin_immediate(store_->connection);
    ASSERT_TRUE(transaction.has_value());
    EXPECT_EQ(store::next_feed_counter(*store_, store::kOrderCounter).value(), 1);
  }  // rolled back
  EXPECT_EQ(store::next_feed_counter(*store_, store::kOrderCounter).value(), 1);
  EXPECT_EQ(store::next_feed_counter(*store_, "missing").error(), Kind::Storage);
  EXPECT_EQ(rev(), 2);
}

TEST_F(TurnsTest, RegroundDeliveryOfATurn) {
  insert_turn("t1", "s1", 1, turn_of("t1", "s1"));
  insert_turn("t2", "s1", 2, turn_of("t2", "s1"));
  auto state = korvelin::collab::lab_state::LabState::initial("proj");
  const korvelin::collab::lab_state::ContextRegroundDelivery delivery{"s1", "marker", {}, 4, true};
  state.context_reground_deliveries.emplace("t1", delivery);
  state.context_reground_deliveries.emplace("gone", delivery);
  ASSERT_TRUE(store_->connection.execute("UPDATE lab_state SET state=?1", state.to_json()));

  EXPECT_EQ(store::reground_delivery_of_turn(*store_, "t1").value(), delivery);
  EXPECT_EQ(store::reground_delivery_of_turn(*store_, "t2").value(), std::nullopt);
  EXPECT_EQ(store::reground_delivery_of_turn(*store_, "gone").error(), Kind::NotFound);
  EXPECT_EQ(store::reground_delivery_of_turn(*store_, std::string(513, 't')).error(), Kind::InvalidInput);
  EXPECT_EQ(store::reground_delivery_of_turn(*store_, "").error(), Kind::InvalidInput);

  korvelin::collab::lab_state::ContextRegroundPending first{"cmd-1", "att", {}, 1, std::nullopt};
  korvelin::collab::lab_state::ContextRegroundPending second{"cmd-2", "att", {}, 2, std::string("t2")};
  store::insert_reground_pending(state, "s1", first);
  store::insert_reground_pending(state, "s1", second);
  ASSERT_EQ(state.context_reground_pending.size(), 1u);
  EXPECT_EQ(state.context_reground_pending.at("s1"), second);
}

TEST(StoredRecordDecoding, TrailingWhiteSpaceOnly) {
  ChatTurn turn;
  turn.id = "t";
  const std::string text = korvelin::json::to_text(turn);
  EXPECT_EQ(store::decode_stored<ChatTurn>(text + " \n\t").value(), turn);
  EXPECT_EQ(store::decode_stored<ChatTurn>(text + "x").error(), Kind::CorruptStore);
  EXPECT_EQ(store::decode_stored<ChatTurn>("[]").error(), Kind::CorruptStore);
  EXPECT_EQ(store::parse_json_value("{\"a\":1} ").value()["a"], 1);
  EXPECT_EQ(store::parse_json_value("{\"a\":1}}").error(), Kind::CorruptStore);
}

}  // namespace
