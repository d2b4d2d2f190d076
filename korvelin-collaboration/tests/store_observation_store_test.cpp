// Attempt observations written once, confirmed once and read back, on a
// real conversation database.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/store/observation_store.hpp"
#include "korvelin-collaboration/tests/turn_evidence_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

class ObservationStoreTest : public TurnEvidenceTest {
 protected:
  static lab_state::AttemptObservation observation_of(const std::string& attempt) {
    lab_state::AttemptObservation o;
    o.attempt_id = attempt;
    o.session_id = "s1";
    o.instance_id = "inst";
    o.runtime = vocab::AgentRuntime::claude();
    o.runtime_version = "2.1";
    o.launch.source_kind = "copy_local";
    o.launch.requested_model = "opus";
    return o;
  }
  std::int64_t rows() {
    return *store_->connection.query_one<std::int64_t>("SELECT count(*) FROM attempt_observations");
  }
};

TEST_F(ObservationStoreTest, WrittenOnceARepeatIsAReplay) {
  const lab_state::AttemptObservation o = observation_of("a1");
  ASSERT_TRUE(store::insert_attempt_observation(*store_, o));
  lab_state::AttemptObservation with_evidence = o;
  with_evidence.tool_evidence = tool_evidence::AttemptToolEvidence{};
  ASSERT_TRUE(store::insert_attempt_observation(*store_, with_evidence));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(feed_rev(), 1);
  EXPECT_EQ(store::read_attempt_observation(*store_, "a1").value(), o);
  EXPECT_EQ(store::read_attempt_observation(*store_, "a2").value(), std::nullopt);

  struct Case {
    const char* name;
    void (*change)(lab_state::AttemptObservation&);
  };
  const Case conflicts[]{
      {"session", [](lab_state::AttemptObservation& x) { x.session_id = "s2"; }},
      {"instance", [](lab_state::AttemptObservation& x) { x.instance_id = "other"; }},
      {"resumed", [](lab_state::AttemptObservation& x) { x.resumed = true; }},
      {"launch", [](lab_state::AttemptObservation& x) { x.launch.extra_headers_configured = false; }},
  };
  for (const Case& c : conflicts) {
    lab_state::AttemptObservation changed = o;
    c.change(changed);
    EXPECT_EQ(store::insert_attempt_observation(*store_, changed).error(), Kind::IdempotencyConflict)
        << c.name;
  }
  EXPECT_EQ(feed_rev(), 1);
}

TEST_F(ObservationStoreTest, LaunchTextsAreCleaned) {
  lab_state::AttemptObservation o = observation_of("a1");
  o.launch.source_kind = "  ";
  o.launch.requested_model = std::string(257, 'm');
  o.launch.requested_effort = "hi\tgh";
  o.launch.channel_label = std::string(256, 'c');
  ASSERT_TRUE(store::insert_attempt_observation(*store_, o));
  const auto stored = store::read_attempt_observation(*store_, "a1").value();
  EXPECT_EQ(stored->launch.source_kind, "unknown");
  EXPECT_EQ(stored->launch.requested_model, std::nullopt);
  EXPECT_EQ(stored->launch.requested_effort, std::nullopt);
  EXPECT_EQ(stored->launch.channel_label, std::string(256, 'c'));
}

TEST_F(ObservationStoreTest, OnlyTheFirstConfirmationCounts) {
  ASSERT_TRUE(store::insert_attempt_observation(*store_, observation_of("a1")));
  ASSERT_TRUE(store::confirm_attempt_observation(*store_, "a1", "opus", "anthropic", "high", 7));
  ASSERT_TRUE(store::confirm_attempt_observation(*store_, "a1", "haiku", std::nullopt, "low", 9));
  ASSERT_TRUE(store::confirm_attempt_observation(*store_, "unknown", "opus", std::nullopt, std::nullopt, 1));
  const auto stored = store::read_attempt_observation(*store_, "a1").value();
  EXPECT_TRUE(stored->confirmed);
  EXPECT_EQ(stored->observed_model, "opus");
  EXPECT_EQ(stored->observed_provider, "anthropic");
  EXPECT_EQ(stored->observed_effort, "high");
  EXPECT_EQ(stored->confirmed_at_ms, 7u);
  EXPECT_EQ(feed_rev(), 1);
}

TEST_F(ObservationStoreTest, IdsCheckedAndDamagedRowsCorrupt) {
  const std::string long_id(513, 'a');
  EXPECT_EQ(store::insert_attempt_observation(*store_, observation_of(long_id)).error(), Kind::InvalidInput);
  EXPECT_EQ(store::confirm_attempt_observation(*store_, long_id, "m", std::nullopt, std::nullopt, 1).error(),
            Kind::InvalidInput);
  EXPECT_EQ(store::read_attempt_observation(*store_, long_id).error(), Kind::InvalidInput);
  EXPECT_EQ(rows(), 0);

  ASSERT_TRUE(store_->connection.execute(
      "INSERT INTO attempt_observations(attempt,session,record) VALUES('bad','s1','{\"attempt_id\":1}')"));
  EXPECT_EQ(store::read_attempt_observation(*store_, "bad").error(), Kind::CorruptStore);
  EXPECT_EQ(store::insert_attempt_observation(*store_, observation_of("bad")).error(), Kind::CorruptStore);
  EXPECT_EQ(store::confirm_attempt_observation(*store_, "bad", "m", std::nullopt, std::nullopt, 1).error(),
            Kind::CorruptStore);
}

}  // namespace
}  // namespace korvelin::collab::testing
