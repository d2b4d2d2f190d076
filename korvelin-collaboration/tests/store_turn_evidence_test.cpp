// Turn errors, turn usage and attempt evidence on a real conversation
// database, with the retry and reservation neighbours faked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "korvelin-collaboration/store/budget.hpp"
#include "korvelin-collaboration/store/attempt_evidence.hpp"
#include "korvelin-collaboration/store/turn_evidence.hpp"
#include "korvelin-collaboration/tests/turn_evidence_fixture.hpp"
#include "korvelin-collaboration/store/usage.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::testing {
namespace {

using vocab::UsdAmount;

json::Value value_of(std::string_view text) { return *json::parse_value(text); }
UsdAmount usd(std::string_view text) { return *UsdAmount::parse(text); }

lab_state::TurnError error_of(std::string code, std::optional<std::string> message = std::nullopt) {
  return lab_state::TurnError{std::move(code), "other", "native", std::move(message), false};
}

// ------------------------------------------------------------------ turn errors

TEST_F(TurnEvidenceTest, FirstErrorOfAnActiveTurnIsKept) {
  insert_turn("t1", "s1", 1);
  ASSERT_EQ(store::record_turn_error(*store_, "t1", error_of("codex_error_notification", "boom"), retry_, reservations_),
            true);
  EXPECT_EQ(retry_.calls, std::vector<std::string>{"t1 codex_error_notification"});
  EXPECT_EQ(turn_rev("t1"), 1);
  EXPECT_EQ(reservations_.calls, std::vector<std::string>{});

  ASSERT_EQ(store::record_turn_error(*store_, "t1", error_of("pi_prompt_rejected"), retry_, reservations_), false);
  EXPECT_EQ(retry_.calls.size(), 1u);
  EXPECT_EQ(turn_rev("t1"), 1);
  EXPECT_EQ(feed_rev(), 1);
  EXPECT_EQ(store::read_turn_error(*store_, "t1").value(), error_of("codex_error_notification", "boom"));
}

TEST_F(TurnEvidenceTest, EndedMissingAndUncheckedTurns) {
  insert_turn("ended", "s1", 1, false);
  EXPECT_EQ(store::record_turn_error(*store_, "ended", error_of("x"), retry_, reservations_), false);
  EXPECT_EQ(store::read_turn_error(*store_, "ended").value(), std::nullopt);
  EXPECT_EQ(store::record_turn_error(*store_, "none", error_of("x"), retry_, reservations_).error(), Kind::NotFound);
  EXPECT_EQ(store::record_turn_error(*store_, " ", error_of("x"), retry_, reservations_).error(), Kind::InvalidInput);
  EXPECT_EQ(store::read_turn_error(*store_, "none").error(), Kind::NotFound);
  EXPECT_EQ(store::read_turn_error(*store_, std::string(513, 't')).error(), Kind::InvalidInput);
  EXPECT_TRUE(retry_.calls.empty());
  EXPECT_EQ(feed_rev(), 0);
}

TEST_F(TurnEvidenceTest, StartRejectionsReleaseTheUnusedReservation) {
  struct Case {
    const char* name;
    lab_state::TurnError error;
    bool rejection;
  };
  const Case cases[]{
      {"codex rejection without a message", error_of("codex_turn_start_rejected"), true},
      {"codex rejection with another message", error_of("codex_turn_start_rejected", "bad model"), true},
      {"codex agent acceptance", error_of("codex_turn_start_rejected", "waiting for agent acceptance"), false},
      {"pi prompt rejected", error_of("pi_prompt_rejected", "agent acceptance"), true},
      {"other code", error_of("claude_api_error"), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(store::is_start_rejection(c.error), c.rejection) << c.name;
    const std::string id = "t" + std::to_string(++n);
    insert_turn(id, "s1", n);
    reservations_.calls.clear();
    ASSERT_EQ(store::record_turn_error(*store_, id, c.error, retry_, reservations_), true) << c.name;
    EXPECT_EQ(reservations_.calls, c.rejection ? std::vector<std::string>{"release " + id + " native_refused"}
                                               : std::vector<std::string>{})
        << c.name;
  }
}

TEST_F(TurnEvidenceTest, MessageThatCouldNotBeReadBackIsRefused) {
  insert_turn("t1", "s1", 1);
  EXPECT_EQ(store::record_turn_error(*store_, "t1", error_of("x", "bad \xff"), retry_, reservations_).error(),
            Kind::InvalidInput);
  EXPECT_EQ(store::read_turn_error(*store_, "t1").value(), std::nullopt);
  EXPECT_TRUE(retry_.calls.empty());
}

TEST_F(TurnEvidenceTest, NeighbourFailureLeavesNothingBehind) {
  insert_turn("t1", "s1", 1);
  retry_.failure = Kind::CorruptStore;
  EXPECT_EQ(store::record_turn_error(*store_, "t1", error_of("x"), retry_, reservations_).error(), Kind::CorruptStore);
  retry_.failure.reset();
  reservations_.fail_on = "release";
  EXPECT_EQ(store::record_turn_error(*store_, "t1", error_of("pi_prompt_rejected"), retry_, reservations_).error(),
            Kind::Busy);
  EXPECT_EQ(store::read_turn_error(*store_, "t1").value(), std::nullopt);
  EXPECT_EQ(turn_rev("t1"), 0);
  EXPECT_EQ(feed_rev(), 0);
}

TEST_F(TurnEvidenceTest, UnreadableRecordsAreCorrupt) {
  ASSERT_TRUE(store_->connection.execute("INSERT INTO turns(id,session,active,record) VALUES('bad','s1',1,'{')"));
  EXPECT_EQ(store::record_turn_error(*store_, "bad", error_of("x"), retry_, reservations_).error(), Kind::CorruptStore);
  EXPECT_EQ(store::read_turn_error(*store_, "bad").error(), Kind::CorruptStore);

  insert_turn("t1", "s1", 1);
  ASSERT_TRUE(store_->connection.execute("INSERT INTO turn_errors(turn,record) VALUES('t1','{\"code\":1}')"));
  EXPECT_EQ(store::read_turn_error(*store_, "t1").error(), Kind::CorruptStore);
}

TEST_F(TurnEvidenceTest, LatestTurnFailedLooksOnlyAtTheNewestTurn) {
  EXPECT_EQ(store::latest_turn_failed(*store_, "s1").value(), false);
  insert_turn(turn_of("old", "s1", lab_state::ChatTurnState::failed), 1);
  insert_turn(turn_of("new", "s1", lab_state::ChatTurnState::completed), 2);
  EXPECT_EQ(store::latest_turn_failed(*store_, "s1").value(), false);
  ASSERT_TRUE(store_->connection.execute(
      "INSERT INTO turn_errors(turn,record) VALUES('new',?1)", json::to_text(error_of("x"))));
  EXPECT_EQ(store::latest_turn_failed(*store_, "s1").value(), true);
  insert_turn(turn_of("failed", "s2", lab_state::ChatTurnState::failed), 1);
  EXPECT_EQ(store::latest_turn_failed(*store_, "s2").value(), true);
}

// ------------------------------------------------------------------ usage

constexpr std::string_view tokens_10_5 =
    R"({"source":"upstream","scope":"turn_total","input_includes_cache":null,"input_tokens":10,"output_tokens":5,)"
    R"("cost_usd":null,"session_cost_usd":null,"cost_source":"unknown"})";

TEST_F(TurnEvidenceTest, ReportWithoutUsageTouchesNothing) {
  EXPECT_EQ(store::record_turn_usage(*store_, "none", value_of("{}"), std::nullopt, reservations_).value(), false);
  EXPECT_EQ(store::record_turn_usage(*store_, "none", value_of("[1]"), std::nullopt, reservations_).value(), false);
  EXPECT_TRUE(reservations_.calls.empty());
  EXPECT_EQ(store::record_turn_usage(*store_, "none", value_of(R"({"input":1})"), std::nullopt, reservations_).error(),
            Kind::NotFound);
}

TEST_F(TurnEvidenceTest, FirstReportWrittenARepeatWritesNothing) {
  insert_turn("t1", "s1", 1);
  const json::Value report = value_of(R"({"scope":"turn_total","tokens":{"input":10,"output":5}})");
  ASSERT_EQ(store::record_turn_usage(*store_, "t1", report, "gpt", reservations_).value(), true);
  EXPECT_EQ(usage_text("t1"), tokens_10_5);
  EXPECT_EQ(turn_rev("t1"), 1);
  EXPECT_EQ(reservations_.calls, (std::vector<std::string>{"meter t1 gpt", "rehold t1", "reconcile"}));

  reservations_.calls.clear();
  ASSERT_EQ(store::record_turn_usage(*store_, "t1", report, std::nullopt, reservations_).value(), false);
  EXPECT_EQ(reservations_.calls, (std::vector<std::string>{"meter t1 -", "reconcile"}));
  EXPECT_EQ(turn_rev("t1"), 1);
  EXPECT_EQ(feed_rev(), 1);

  // The same scope without an output count keeps the stored one; a
  // snapshot fills in nothing.
  ASSERT_EQ(store::record_turn_usage(*store_, "t1", value_of(R"({"scope":"turn_total","input_tokens":12})"),
                                     std::nullopt, reservations_)
                .value(),
            true);
  EXPECT_EQ(store::read_turn_usage(*store_, "t1").value()->output_tokens, 5u);
  ASSERT_EQ(store::record_turn_usage(*store_, "t1",
                                     value_of(R"({"scope":"turn_total","input_tokens":12,"usage_snapshot":true})"),
                                     std::nullopt, reservations_)
                .value(),
            true);
  EXPECT_EQ(store::read_turn_usage(*store_, "t1").value()->output_tokens, std::nullopt);
}

TEST_F(TurnEvidenceTest, TokenTotalsBelowTheLowerBoundMarkARegression) {
  insert_turn("t1", "s1", 1);
  const auto record = [&](std::string_view report) {
    return store::record_turn_usage(*store_, "t1", value_of(report), std::nullopt, reservations_);
  };
  // Input without the cache: 100 + 50 + 30 + 20.
  ASSERT_TRUE(record(R"({"scope":"turn_total","token_coverage":"native_turn","input_includes_cache":false,)"
                     R"("input_tokens":100,"output_tokens":50,"cache_read_input_tokens":30,)"
                     R"("cache_creation_input_tokens":20})")
                  .value());
  auto usage = store::read_turn_usage(*store_, "t1").value();
  ASSERT_TRUE(usage && usage->metering && usage->metering->token_lower_bound);
  EXPECT_EQ(usage->metering->token_lower_bound->tokens.value(), 200u);
  EXPECT_FALSE(usage->metering->token_counter_regressed);

  // Input with the cache: 150 is below 200, the bound stays.
  ASSERT_TRUE(record(R"({"scope":"turn_total","token_coverage":"native_turn","input_includes_cache":true,)"
                     R"("input_tokens":100,"output_tokens":50})")
                  .value());
  usage = store::read_turn_usage(*store_, "t1").value();
  EXPECT_EQ(usage->metering->token_lower_bound->tokens.value(), 200u);
  EXPECT_TRUE(usage->metering->token_counter_regressed);

  // An equal total is no regression.
  insert_turn("t2", "s1", 2);
  const auto report = value_of(R"({"scope":"turn_total","token_coverage":"main_loop","input_includes_cache":true,)"
                               R"("input_tokens":100,"output_tokens":50})");
  ASSERT_TRUE(store::record_turn_usage(*store_, "t2", report, std::nullopt, reservations_).value());
  EXPECT_FALSE(store::record_turn_usage(*store_, "t2", report, std::nullopt, reservations_).value());
  EXPECT_FALSE(store::read_turn_usage(*store_, "t2").value()->metering->token_counter_regressed);
}

TEST_F(TurnEvidenceTest, CostSourcesOtherThanNativeDropTheAgentsCosts) {
  insert_turn("t1", "s1", 1);
  insert_turn("t2", "s1", 2);
  for (const char* turn : {"t1", "t2"}) {
    ASSERT_TRUE(store::record_turn_usage(*store_, turn,
                                         value_of(R"({"scope":"turn_total","cost_usd":0.4,"session_cost_usd":0.4})"),
                                         std::nullopt, reservations_)
                    .value());
  }
  ASSERT_TRUE(store::record_turn_usage(*store_, "t1",
                                       value_of(R"({"scope":"turn_total","cost_source":"estimated","cost_usd":0.25})"),
                                       std::nullopt, reservations_)
                  .value());
  auto usage = store::read_turn_usage(*store_, "t1").value();
  EXPECT_EQ(usage->cost_usd, std::nullopt);
  EXPECT_EQ(usage->session_cost_usd, std::nullopt);
  EXPECT_EQ(usage->estimated_cost_usd, usd("0.25"));
  EXPECT_EQ(usage->cost_source, usage::CostSource::estimated);
  ASSERT_TRUE(usage->metering.has_value());
  EXPECT_EQ(usage->metering->cost_usd, std::nullopt);
  EXPECT_EQ(usage->metering->session_cost_usd, std::nullopt);
  EXPECT_EQ(usage->metering->cost_lower_bound, std::nullopt);

  ASSERT_TRUE(store::record_turn_usage(*store_, "t2", value_of(R"({"scope":"turn_total","cost_source":"unknown"})"),
                                       std::nullopt, reservations_)
                  .value());
  usage = store::read_turn_usage(*store_, "t2").value();
  EXPECT_EQ(usage->estimated_cost_usd, std::nullopt);
  EXPECT_EQ(usage->session_cost_usd, std::nullopt);
  EXPECT_EQ(usage->cost_source, usage::CostSource::unknown);
}

TEST_F(TurnEvidenceTest, SessionCostsAgainstTheEarlierTurns) {
  insert_turn("t1", "s1", 1);
  insert_turn("t2", "s1", 2);
  insert_turn("t3", "s1", 3);
  insert_usage("t1", R"({"source":"upstream","scope":"turn_total","metering":{"cost_usd":"0.5"}})");
  // A later turn whose cost is derived from the running total.
  insert_usage("t3", R"({"source":"upstream","scope":"turn_total","session_cost_usd":2.0})");
  const std::int64_t t3_rev = turn_rev("t3");

  // 0.8 after 0.5 gives the turn 0.3 (the double nearest to 0.3).
  ASSERT_TRUE(store::record_turn_usage(*store_, "t2", value_of(R"({"scope":"turn_total","session_cost_usd":0.8})"),
                                       std::nullopt, reservations_)
                  .value());
  auto usage = store::read_turn_usage(*store_, "t2").value();
  EXPECT_EQ(usage->cost_usd, 0.3);
  EXPECT_FALSE(usage->metering->cumulative_regressed);
  EXPECT_GT(turn_rev("t3"), t3_rev);

  // A running total below what the earlier turns cost went backwards: the
  // earlier reading is kept, and no cost is derived.
  ASSERT_TRUE(store::record_turn_usage(*store_, "t2", value_of(R"({"scope":"turn_total","session_cost_usd":0.3})"),
                                       std::nullopt, reservations_)
                  .value());
  usage = store::read_turn_usage(*store_, "t2").value();
  EXPECT_TRUE(usage->metering->cumulative_regressed);
  EXPECT_EQ(usage->metering->session_cost_usd, usd("0.8"));
  EXPECT_EQ(usage->metering->cumulative_covered_order, 1u);
  EXPECT_EQ(usage->cost_usd, std::nullopt);
}

TEST_F(TurnEvidenceTest, RegressionWithoutAnEarlierReadingLeavesNoSessionCost) {
  insert_turn("t1", "s1", 1);
  insert_turn("t2", "s1", 2);
  insert_usage("t1", R"({"source":"upstream","scope":"turn_total","metering":{"cost_usd":"0.5"}})");
  ASSERT_TRUE(store::record_turn_usage(*store_, "t2", value_of(R"({"scope":"turn_total","session_cost_usd":0.3})"),
                                       std::nullopt, reservations_)
                  .value());
  const auto usage = store::read_turn_usage(*store_, "t2").value();
  EXPECT_TRUE(usage->metering->cumulative_regressed);
  EXPECT_EQ(usage->metering->session_cost_usd, std::nullopt);
  EXPECT_EQ(usage->metering->cumulative_covered_order, std::nullopt);
}

TEST_F(TurnEvidenceTest, OrderZeroGivesCoveredOrderZero) {
  insert_turn("t0", "s1", 0);
  ASSERT_TRUE(store::record_turn_usage(*store_, "t0", value_of(R"({"scope":"turn_total","session_cost_usd":1.0})"),
                                       std::nullopt, reservations_)
                  .value());
  ASSERT_TRUE(store::record_turn_usage(*store_, "t0", value_of(R"({"scope":"turn_total","cost_usd":0.5})"),
                                       std::nullopt, reservations_)
                  .value());
  const auto usage = store::read_turn_usage(*store_, "t0").value();
  EXPECT_EQ(usage->metering->session_cost_usd, usd("1"));
  EXPECT_EQ(usage->metering->cumulative_covered_order, 0u);
}

TEST_F(TurnEvidenceTest, UsageFailuresRollBack) {
  insert_turn("t1", "s1", 1);
  reservations_.fail_on = "meter";
  EXPECT_EQ(store::record_turn_usage(*store_, "t1", value_of(R"({"input":1})"), std::nullopt, reservations_).error(),
            Kind::Busy);
  EXPECT_EQ(usage_text("t1"), std::nullopt);
  reservations_.fail_on = "reconcile";
  EXPECT_EQ(store::record_turn_usage(*store_, "t1", value_of(R"({"input":1})"), std::nullopt, reservations_).error(),
            Kind::Busy);
  EXPECT_EQ(usage_text("t1"), std::nullopt);
  EXPECT_EQ(turn_rev("t1"), 0);
  EXPECT_EQ(feed_rev(), 0);

  insert_turn("t2", "s1", 2);
  insert_usage("t2", R"({"scope":"turn_total"})");
  reservations_.fail_on.reset();
  EXPECT_EQ(store::record_turn_usage(*store_, "t2", value_of(R"({"input":1})"), std::nullopt, reservations_).error(),
            Kind::CorruptStore);
  EXPECT_EQ(store::read_turn_usage(*store_, "t2").error(), Kind::CorruptStore);
  EXPECT_EQ(store::read_turn_usage(*store_, "none").error(), Kind::NotFound);
  EXPECT_EQ(store::read_turn_usage(*store_, "").error(), Kind::InvalidInput);
  EXPECT_EQ(store::read_turn_usage(*store_, "t1").value(), std::nullopt);
}

TEST_F(TurnEvidenceTest, SessionHistoryFoldsEarlierTurns) {
  // Three turns of 0.10 each with running totals 1.00, 1.50 and then 1.20:
  // the third reading is below 1.50 + 0.10, so the chain breaks there.
  const char* totals[] = {"1.0", "1.5", "1.2"};
  for (int i = 0; i < 3; ++i) {
    const std::string id = "t" + std::to_string(i + 1);
    insert_turn(id, "s1", i + 1);
    insert_usage(id, std::string(R"({"source":"upstream","scope":"turn_total","metering":{"cost_usd":"0.1",)") +
                         R"("session_cost_usd":")" + totals[i] + R"("}})");
  }
  insert_turn("t4", "s1", 4);
  auto history = store::session_history_before(*store_, "t4");
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->cumulative_cost, usd("1.6"));
  EXPECT_TRUE(history->chain_broken);
  EXPECT_EQ(history->last_reading, usd("1.5"));
  EXPECT_EQ(history->covered_order, 2u);

  // Before the third turn the fold is complete; a released reservation's
  // turn does not count.
  history = store::session_history_before(*store_, "t3");
  EXPECT_TRUE(history->complete());
  EXPECT_EQ(history->cumulative_cost, usd("1.5"));
  ASSERT_TRUE(store_->connection.execute(
      "INSERT INTO cost_reservations(turn,state,record) VALUES('t2','released','{}')"));
  history = store::session_history_before(*store_, "t3");
  EXPECT_EQ(history->cumulative_cost, usd("1"));
}

// ------------------------------------------------------------------ attempt evidence

class AttemptEvidenceTest : public TurnEvidenceTest {
 protected:
  lab_state::AttemptObservation observation(const std::string& attempt, std::optional<std::string> task,
                                 std::optional<std::string> run) {
    lab_state::AttemptObservation o;
    o.attempt_id = attempt;
    o.session_id = "s1";
    o.instance_id = "inst";
    o.runtime = vocab::AgentRuntime::codex();
    o.runtime_version = "1.0";
    o.task_id = std::move(task);
    o.run_id = std::move(run);
    return o;
  }
  void insert(const std::string& attempt, const std::string& record) {
    ASSERT_TRUE(store_->connection.execute(
        "INSERT INTO attempt_observations(attempt,session,record) VALUES(?1,'s1',?2)", attempt, record));
  }
  void insert(const lab_state::AttemptObservation& o) { insert(o.attempt_id, json::to_text(o)); }
  lab_state::AttemptObservation stored(const std::string& attempt) {
    return *json::from_text<lab_state::AttemptObservation>(*store_->connection.query_one<std::string>(
        "SELECT record FROM attempt_observations WHERE attempt=?1", attempt));
  }
};

TEST_F(AttemptEvidenceTest, OnlyTheFirstLabToolCallIsKept) {
  insert(observation("a1", "T", "R"));
  EXPECT_EQ(store::record_attempt_evidence(*store_, "a1", "turn-1", "lab_submit", 5).value(), true);
  EXPECT_EQ(store::record_attempt_evidence(*store_, "a1", "turn-2", "lab_question", 9).value(), false);
  EXPECT_EQ(stored("a1").tool_evidence->lab_bridge_first_call,
            (tool_evidence::LabBridgeCall{"lab_submit", "turn-1", 5}));
  EXPECT_EQ(feed_rev(), 1);

  EXPECT_EQ(store::record_attempt_evidence(*store_, "none", "turn-1", "lab_submit", 5).value(), false);
  EXPECT_EQ(store::record_attempt_evidence(*store_, "a1", "", "lab_submit", 5).error(), Kind::InvalidInput);
  EXPECT_EQ(store::record_attempt_evidence(*store_, "a\n1", "turn-1", "lab_submit", 5).error(),
            Kind::InvalidInput);
  EXPECT_EQ(feed_rev(), 1);
}

TEST_F(AttemptEvidenceTest, McpServersUpToTheLimitWithTheirLatestStatus) {
  insert(observation("a1", std::nullopt, std::nullopt));
  const auto report = [&](const std::string& name, tool_evidence::McpStartupStatus status, std::uint64_t at) {
    return store::update_attempt_observation(*store_, "a1", [&](tool_evidence::AttemptToolEvidence& evidence) {
      return store::note_mcp_server(evidence, name, status, at);
    });
  };
  for (std::size_t i = 0; i < store::kMaxMcpServers; ++i) {
    ASSERT_EQ(report("server-" + std::to_string(i), tool_evidence::McpStartupStatus::starting, i).value(), true);
  }
  EXPECT_EQ(report("one-too-many", tool_evidence::McpStartupStatus::ready, 1).value(), false);
  EXPECT_EQ(report("server-0", tool_evidence::McpStartupStatus::starting, 99).value(), false);
  EXPECT_EQ(report("server-0", tool_evidence::McpStartupStatus::ready, 100).value(), true);

  const auto servers = stored("a1").tool_evidence->mcp->servers;
  ASSERT_EQ(servers.size(), store::kMaxMcpServers);
  EXPECT_EQ(servers.front(),
            (tool_evidence::NativeMcpServerEvidence{"server-0", tool_evidence::McpStartupStatus::ready, 100}));
  EXPECT_EQ(servers.back().name, "server-127");
  EXPECT_EQ(feed_rev(), static_cast<std::int64_t>(store::kMaxMcpServers) + 1);
}

TEST_F(AttemptEvidenceTest, DamagedObservationsAreCorrupt) {
  insert("a1", "{");
  insert(observation("other", "T", "R"));
  ASSERT_TRUE(store_->connection.execute("UPDATE attempt_observations SET attempt='a2' WHERE attempt='other'"));
  EXPECT_EQ(store::record_attempt_evidence(*store_, "a1", "t", "lab_x", 1).error(), Kind::CorruptStore);
  EXPECT_EQ(store::record_attempt_evidence(*store_, "a2", "t", "lab_x", 1).error(), Kind::CorruptStore);
  EXPECT_EQ(stored("a2").attempt_id, "other");
  EXPECT_EQ(feed_rev(), 0);
  // A record that is not JSON at all could belong to any run.
  for (const auto& [task, run] : {std::pair{"T", "R"}, std::pair{"U", "V"}}) {
    SCOPED_TRACE(std::string(task) + "/" + run);
    EXPECT_EQ(store::attempt_observations_of_run(*store_, task, run).error(), Kind::CorruptStore);
  }
}

TEST_F(AttemptEvidenceTest, ObservationsOfARunInRecordedOrder) {
  insert(observation("late-name-first", "T", "R"));
  insert(observation("b", "T", "other"));
  insert(observation("a", "T", "R"));
  const auto observations = store::attempt_observations_of_run(*store_, "T", "R");
  ASSERT_TRUE(observations.has_value());
  ASSERT_EQ(observations->size(), 2u);
  EXPECT_EQ((*observations)[0].attempt_id, "late-name-first");
  EXPECT_EQ((*observations)[1].attempt_id, "a");
  EXPECT_EQ(store::attempt_observations_of_run(*store_, "   ", "R").error(), Kind::InvalidInput);
  EXPECT_EQ(store::attempt_observations_of_run(*store_, "T", "").error(), Kind::InvalidInput);

  insert("broken", R"({"task_id":"T","run_id":"R"})");
  EXPECT_EQ(store::attempt_observations_of_run(*store_, "T", "R").error(), Kind::CorruptStore);
}

}  // namespace
}  // namespace korvelin::collab::testing
