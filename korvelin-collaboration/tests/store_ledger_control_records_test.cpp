// The experiment ledger's commands, pending markers and proposals on a real
// conversation database: one command at a time per material, decisions made
// once, strict reading, and nothing left behind by a refused transaction.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvelin-collaboration/store/control_records.hpp"
#include "korvelin-collaboration/store/ledger_control_records.hpp"
#include "korvelin-collaboration/tests/control_records_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
namespace kind = store::control_kind;
namespace ledger = experiment_ledger;
using application::MaterialAuthor;

ledger::ExperimentLedgerActor user_actor() {
  return ledger::ExperimentLedgerActor{MaterialAuthor{"user", std::nullopt}, "p", "conv", std::nullopt, "9"};
}

ledger::LedgerCommand begun(std::string canonical, std::string material,
                            std::optional<std::string> proposal = std::nullopt) {
  ledger::LedgerIntent intent{
      std::move(material), std::nullopt,
      application::MaterialDraft{
          "Ledger", "实验台账", {}, "create", std::nullopt, {}, application::material_source::Markdown{"# L"}},
      user_actor(), std::move(proposal)};
  return ledger::LedgerCommand{std::move(canonical), std::move(intent), std::nullopt, std::nullopt, std::nullopt};
}

ledger::LedgerCommand failed(ledger::LedgerCommand command) {
  command.failure = "material changed";
  return command;
}

ledger::ExperimentLedgerProposal proposal(std::string id, std::string material) {
  ledger::ExperimentLedgerPropose request{
      std::move(material),
      "4",
      std::nullopt,
      ledger::ExperimentLedgerValues{"e", "m", "0.5", std::nullopt, std::nullopt, "", "", std::nullopt},
      "note",
      std::nullopt,
      {},
      std::nullopt};
  return ledger::ExperimentLedgerProposal{std::move(id), std::move(request), "entry-1", user_actor(), {},
                                          std::nullopt,  std::nullopt};
}

ledger::ExperimentLedgerDecision decision(std::string outcome) {
  return ledger::ExperimentLedgerDecision{std::move(outcome), user_actor(), "decided", std::nullopt, std::nullopt};
}

// A command that a transaction must refuse with `kind`, storing nothing.
struct Refused {
  const char* name;
  std::string id;
  ledger::LedgerCommand command;
  Kind kind;
};

class LedgerControlRecordsTest : public ControlRecordsStoreTest {
 protected:
  void put_proposal(const ledger::ExperimentLedgerProposal& p) {
    ASSERT_TRUE(store::upsert_control(s(), kind::experiment_ledger_proposal, p.proposal_id, p));
  }
  // Every row of the table, to show that a refused transaction left nothing.
  std::vector<std::tuple<std::string, std::string, std::string>> table() {
    auto rows = s().connection.query_all<std::string, std::string, std::string>(
        "SELECT kind,id,record FROM execution_control_records ORDER BY kind,id");
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::tuple<std::string, std::string, std::string>>{});
  }
  std::optional<std::string> pending(std::string_view material) {
    return store::read_ledger_pending(s(), material).value();
  }
};

TEST_F(LedgerControlRecordsTest, OneCommandAtATimePerMaterial) {
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "c1", begun("k1", "ledger-1")));
  EXPECT_EQ(pending("ledger-1"), "c1");
  const auto before = table();
  EXPECT_EQ(store::write_ledger_command_tx(s(), "c2", begun("k2", "ledger-1")), std::unexpected(Kind::Busy));
  EXPECT_EQ(store::write_ledger_command_tx(s(), "c1", begun("k1", "ledger-1")), std::unexpected(Kind::Busy));
  EXPECT_EQ(table(), before);
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "c3", begun("k3", "ledger-2")));  // another material

  ASSERT_TRUE(store::finish_ledger_command_tx(s(), "c1", failed(begun("k1", "ledger-1")), std::nullopt));
  EXPECT_EQ(pending("ledger-1"), std::nullopt);
  EXPECT_EQ(store::read_control_record(s(), kind::experiment_ledger_pending, "ledger-1").value(), "null");
  EXPECT_EQ(store::read_ledger_command(s(), "c1", std::nullopt).value(), failed(begun("k1", "ledger-1")));
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "c2", begun("k2", "ledger-1")));
  EXPECT_EQ(pending("ledger-1"), "c2");
}

TEST_F(LedgerControlRecordsTest, BeginRefusalsStoreNothing) {
  put_proposal(proposal("p-missing-later", "ledger-1"));
  ledger::ExperimentLedgerProposal decided = proposal("p-decided", "ledger-1");
  decided.decision = decision("declined");
  put_proposal(decided);
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "done", begun("k", "ledger-9")));
  ASSERT_TRUE(store::finish_ledger_command_tx(s(), "done", failed(begun("k", "ledger-9")), std::nullopt));
  const auto before = table();

  ledger::LedgerCommand no_intent = begun("k", "ledger-1");
  no_intent.intent.reset();
  ledger::LedgerCommand unwritable = begun("k", "ledger-1");
  unwritable.canonical = "\xff";
  const Refused rows[] = {
      {"proposal decided", "c", begun("k", "ledger-1", "p-decided"), Kind::InvalidTransition},
      {"proposal missing", "c", begun("k", "ledger-1", "p-none"), Kind::Storage},
      {"command id stored", "done", begun("k", "ledger-1"), Kind::Storage},
      {"no intent", "c", no_intent, Kind::CorruptStore},
      {"cannot be written", "c", unwritable, Kind::InvalidInput},
  };
  for (const Refused& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(store::write_ledger_command_tx(s(), row.id, row.command), std::unexpected(row.kind));
    EXPECT_EQ(table(), before);
    EXPECT_TRUE(s().connection.autocommit());
  }

  put(kind::experiment_ledger_pending, "ledger-1", "7");
  EXPECT_EQ(store::write_ledger_command_tx(s(), "c", begun("k", "ledger-1")), std::unexpected(Kind::CorruptStore));
  put(kind::experiment_ledger_pending, "ledger-1", "null");
  put(kind::experiment_ledger_proposal, "p-broken", R"({"proposal_id":"p-broken"})");
  EXPECT_EQ(store::write_ledger_command_tx(s(), "c", begun("k", "ledger-1", "p-broken")),
            std::unexpected(Kind::CorruptStore));
  EXPECT_EQ(store::read_ledger_command(s(), "c", std::nullopt).value(), std::nullopt);
}

TEST_F(LedgerControlRecordsTest, ACommandWithoutIntentIsRefusedBeforeAnyTransaction) {
  ledger::LedgerCommand no_intent = begun("k", "ledger-1");
  no_intent.intent.reset();
  // Inside a caller's transaction a BEGIN would fail as a storage failure.
  auto held = s().connection.begin_immediate();
  ASSERT_TRUE(held);
  EXPECT_EQ(store::write_ledger_command_tx(s(), "c", no_intent), std::unexpected(Kind::CorruptStore));
  EXPECT_EQ(store::finish_ledger_command_tx(s(), "c", no_intent, decision("accepted")),
            std::unexpected(Kind::CorruptStore));
  EXPECT_FALSE(s().connection.autocommit());
}

TEST_F(LedgerControlRecordsTest, FinishDecidesTheNamedProposalOnlyWhenGivenADecision) {
  put_proposal(proposal("p1", "ledger-1"));
  put_proposal(proposal("p2", "ledger-2"));

  // No decision: the proposal stays undecided, command and pending are written.
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "c1", begun("k1", "ledger-1", "p1")));
  ASSERT_TRUE(store::finish_ledger_command_tx(s(), "c1", failed(begun("k1", "ledger-1", "p1")), std::nullopt));
  EXPECT_EQ(store::read_ledger_proposal(s(), "p1").value(), proposal("p1", "ledger-1"));
  EXPECT_EQ(store::read_ledger_command(s(), "c1", "k1").value(), failed(begun("k1", "ledger-1", "p1")));
  EXPECT_EQ(pending("ledger-1"), std::nullopt);

  // A decision for a command without a proposal is dropped.
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "c2", begun("k2", "ledger-2")));
  ASSERT_TRUE(store::finish_ledger_command_tx(s(), "c2", failed(begun("k2", "ledger-2")), decision("accepted")));
  EXPECT_EQ(store::read_ledger_proposal(s(), "p2").value(), proposal("p2", "ledger-2"));
  EXPECT_EQ(pending("ledger-2"), std::nullopt);

  // With a decision: set once; a later finish over a decided proposal is corrupt.
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "c3", begun("k3", "ledger-1", "p1")));
  ASSERT_TRUE(store::finish_ledger_command_tx(s(), "c3", failed(begun("k3", "ledger-1", "p1")), decision("declined")));
  ledger::ExperimentLedgerProposal declined = proposal("p1", "ledger-1");
  declined.decision = decision("declined");
  EXPECT_EQ(store::read_ledger_proposal(s(), "p1").value(), declined);
  EXPECT_EQ(store::write_ledger_command_tx(s(), "c4", begun("k4", "ledger-1", "p1")),
            std::unexpected(Kind::InvalidTransition));
}

TEST_F(LedgerControlRecordsTest, FinishRefusalsChangeNothing) {
  put_proposal(proposal("p1", "ledger-1"));
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "c1", begun("k1", "ledger-1", "p1")));
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "c2", begun("k2", "ledger-2")));
  const auto before = table();
  ledger::LedgerCommand unwritable = failed(begun("k2", "ledger-2"));
  unwritable.failure = "\xc3";
  const Refused rows[] = {
      {"pending names another command", "c9", failed(begun("k1", "ledger-1", "p1")), Kind::CorruptStore},
      {"pending record missing", "c1", failed(begun("k1", "ledger-3")), Kind::Storage},
      {"proposal missing", "c2", failed(begun("k2", "ledger-2", "p-none")), Kind::Storage},
      {"cannot be written", "c2", unwritable, Kind::InvalidInput},
  };
  for (const Refused& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(store::finish_ledger_command_tx(s(), row.id, row.command, decision("accepted")),
              std::unexpected(row.kind));
    EXPECT_EQ(table(), before);
    EXPECT_TRUE(s().connection.autocommit());
  }

  put(kind::experiment_ledger_pending, "ledger-4", "null");
  EXPECT_EQ(store::finish_ledger_command_tx(s(), "c1", failed(begun("k1", "ledger-4")), std::nullopt),
            std::unexpected(Kind::CorruptStore));
  ledger::ExperimentLedgerProposal decided = proposal("p1", "ledger-1");
  decided.decision = decision("superseded");
  put_proposal(decided);
  EXPECT_EQ(store::finish_ledger_command_tx(s(), "c1", failed(begun("k1", "ledger-1", "p1")), decision("accepted")),
            std::unexpected(Kind::CorruptStore));
  EXPECT_EQ(pending("ledger-1"), "c1");
}

TEST_F(LedgerControlRecordsTest, ReadsCompareTheCanonicalTextAndTakeNullAsNone) {
  ASSERT_TRUE(store::write_ledger_command_tx(s(), "c1", begun(R"({"a":1})", "ledger-1")));
  EXPECT_EQ(store::read_ledger_command(s(), "c1", R"({"a": 1})"), std::unexpected(Kind::IdempotencyConflict));
  EXPECT_EQ(store::read_ledger_command(s(), "c1", R"({"a":1})").value(), begun(R"({"a":1})", "ledger-1"));
  EXPECT_EQ(store::read_ledger_command(s(), "c1", std::nullopt).value(), begun(R"({"a":1})", "ledger-1"));
  EXPECT_EQ(store::read_ledger_command(s(), "c2", "x").value(), std::nullopt);

  EXPECT_EQ(pending("never"), std::nullopt);
  put(kind::experiment_ledger_pending, "nulled", "null ");
  EXPECT_EQ(pending("nulled"), std::nullopt);
  put(kind::experiment_ledger_pending, "odd", "[]");
  EXPECT_EQ(store::read_ledger_pending(s(), "odd"), std::unexpected(Kind::CorruptStore));
  put(kind::experiment_ledger_command, "broken", R"({"canonical":1})");
  EXPECT_EQ(store::read_ledger_command(s(), "broken", std::nullopt), std::unexpected(Kind::CorruptStore));
}

TEST_F(LedgerControlRecordsTest, ListingsKeepTheirRowsInIdOrderAndFailWhole) {
  ledger::LedgerCommand no_intent = begun("k", "m");
  no_intent.intent.reset();
  ledger::LedgerCommand with_material = begun("k", "m");
  with_material.material = application::MaterialView{};
  for (const auto& [id, command] :
       std::vector<std::pair<std::string, ledger::LedgerCommand>>{{"b", begun("kb", "m")},
                                                                  {"B", begun("kB", "m")},
                                                                  {"a-no-intent", no_intent},
                                                                  {"c-material", with_material},
                                                                  {"d-failure", failed(begun("k", "m"))},
                                                                  {"a", begun("ka", "n")}}) {
    ASSERT_TRUE(store::upsert_control(s(), kind::experiment_ledger_command, id, command));
  }
  const auto unfinished = store::list_unfinished_ledger_commands(s()).value();
  ASSERT_EQ(unfinished.size(), 3u);
  EXPECT_EQ(unfinished[0].first, "B");
  EXPECT_EQ(unfinished[1].first, "a");
  EXPECT_EQ(unfinished[2], std::make_pair(std::string("b"), begun("kb", "m")));

  put_proposal(proposal("p2", "ledger-1"));
  put_proposal(proposal("p1", "ledger-1"));
  put_proposal(proposal("p3", "ledger-2"));
  EXPECT_EQ(store::list_material_ledger_proposals(s(), "ledger-1").value(),
            (std::vector{proposal("p1", "ledger-1"), proposal("p2", "ledger-1")}));
  EXPECT_EQ(store::list_material_ledger_proposals(s(), "ledger-3").value(),
            std::vector<ledger::ExperimentLedgerProposal>{});

  put(kind::experiment_ledger_proposal, "p9", "{");
  EXPECT_EQ(store::list_material_ledger_proposals(s(), "ledger-1"), std::unexpected(Kind::CorruptStore));
  EXPECT_EQ(store::list_material_ledger_proposals(s(), "ledger-3"), std::unexpected(Kind::CorruptStore));
  put(kind::experiment_ledger_command, "z", "[]");
  EXPECT_EQ(store::list_unfinished_ledger_commands(s()), std::unexpected(Kind::CorruptStore));
}

}  // namespace
}  // namespace korvelin::collab::testing
