// The experiment ledger's records: values, proposals, actors, sources and commands.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/experiment_ledger/ledger_records.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using application::MaterialAuthor;
using application::MaterialOrigin;
using application::MaterialRef;
using application::SharedMaterialSource;
using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ experiment ledger

experiment_ledger::ExperimentLedgerValues bare_values() {
  return experiment_ledger::ExperimentLedgerValues{"e", "m", "0.5", std::nullopt, std::nullopt, "", "", std::nullopt};
}
const std::string bare_values_text =
    R"({"experiment":"e","metric":"m","value":"0.5","unit":null,"statistic":null,"conditions":"","conclusion":""})";

experiment_ledger::ExperimentLedgerPropose append_request() {
  return experiment_ledger::ExperimentLedgerPropose{
      "ledger-1", "4", std::nullopt, bare_values(), "first run", std::nullopt, {MaterialRef{"m-1", "2"}}, std::nullopt};
}
const std::string append_request_text =
    R"({"material_id":"ledger-1","base_version":"4","entry_id":null,"values":)" + bare_values_text +
    R"(,"change_note":"first run","origin":null,"sources":[{"material_id":"m-1","version":"2"}],)"
    R"("revises_proposal_id":null})";

experiment_ledger::ExperimentLedgerActor executor_actor() {
  return experiment_ledger::ExperimentLedgerActor{MaterialAuthor{"executor", "w-1"}, "p", "conv", std::nullopt, "1700"};
}
const std::string executor_actor_text =
    R"({"actor":{"role":"executor","instance_id":"w-1"},"project_id":"p","conversation_id":"conv",)"
    R"("source_turn_id":null,"at_ms":"1700"})";

experiment_ledger::ExperimentLedgerSource bare_source() {
  return experiment_ledger::ExperimentLedgerSource{"p",       "conv",       MaterialRef{"m-1", "2"},
                                                   "Run log", std::nullopt, std::nullopt};
}
const std::string bare_source_text =
    R"({"project_id":"p","conversation_id":"conv","material":{"material_id":"m-1","version":"2"},)"
    R"("title":"Run log","origin":null,"shared_source":null})";

experiment_ledger::ExperimentLedgerProposal pending_proposal() {
  return experiment_ledger::ExperimentLedgerProposal{"ledger-proposal-1", append_request(), "ledger-entry-1",
                                                     executor_actor(),    {bare_source()},  std::nullopt,
                                                     std::nullopt};
}
const std::string pending_proposal_text = R"({"proposal_id":"ledger-proposal-1","request":)" + append_request_text +
                                          R"(,"entry_id":"ledger-entry-1","proposed_by":)" + executor_actor_text +
                                          R"(,"sources":[)" + bare_source_text +
                                          R"(],"decision":null,"coordinator_notice":null})";

TEST(ExperimentLedgerValuesRecord, KeepsLiteralValuesAndTrimsTheEnvironment) {
  expect_round_trip(bare_values(), bare_values_text);
  experiment_ledger::ExperimentLedgerValues full{"e",           "m",          "-3.5%",  "ms",
                                                 "median of 5", "warm cache", "faster", "x86_64 Linux"};
  expect_round_trip(full, R"({"experiment":"e","metric":"m","value":"-3.5%","unit":"ms","statistic":"median of 5",)"
                          R"("conditions":"warm cache","conclusion":"faster","environment_summary":"x86_64 Linux"})");
  experiment_ledger::ExperimentLedgerValues with_environment = bare_values();
  with_environment.environment_summary = "gpu";
  expect_reads<experiment_ledger::ExperimentLedgerValues>({
      {R"({"value":"0.5","metric":"m","experiment":"e"})", bare_values()},
      {R"({"experiment":"e","metric":"m","value":"0.5","unit":null,"environment_summary":null})", bare_values()},
      {R"({"experiment":"e","metric":"m","value":"0.5","environment_summary":" \n\t\u3000"})", bare_values()},
      {R"({"experiment":"e","metric":"m","value":"0.5","environment_summary":"\u00a0 gpu\n"})", with_environment},
      {R"(["e","m","0.5",null,null])", bare_values()},
      {R"(["e","m","0.5",null,null,"","","  gpu "])", with_environment},
  });
  // Built in code with padding or blank, the summary is still written trimmed
  // or left out.
  experiment_ledger::ExperimentLedgerValues padded = bare_values();
  padded.environment_summary = "  gpu ";
  EXPECT_EQ(json::to_text(padded), bare_values_text.substr(0, bare_values_text.size() - 1) +
                                       R"(,"environment_summary":"gpu"})");
  padded.environment_summary = " ";
  EXPECT_EQ(json::to_text(padded), bare_values_text);

  expect_refusals<experiment_ledger::ExperimentLedgerValues>({
      {R"({"experiment":"e","metric":"m"})", "missing field `value`"},
      {R"({"experiment":"e","metric":"m","value":0.5})", "invalid type: floating point `0.5`, expected a string"},
      {R"({"experiment":"e","metric":"m","value":"1","conditions":null})", "invalid type: null, expected a string"},
      {R"({"experiment":"e","metric":"m","value":"1","note":""})",
       "unknown field `note`, expected one of `experiment`, `metric`, `value`, `unit`, `statistic`, `conditions`, "
       "`conclusion`, `environment_summary`"},
      {R"(["e","m","0.5",null])", "invalid length 4, expected struct ExperimentLedgerValues with 8 elements"},
  });
  expect_refusals<experiment_ledger::ExperimentLedgerValues>(
      {{R"({"experiment":"e","metric":"m","value":"1","value":"2"})", "duplicate field `value`"}}, text_only);
}

TEST(ExperimentLedgerProposeRecord, WritesEveryMemberAndRefusesUnknownOnes) {
  expect_round_trip(append_request(), append_request_text);
  experiment_ledger::ExperimentLedgerPropose correction{"ledger-1", "5", "ledger-entry-1", bare_values(), "fix unit",
                                     MaterialOrigin{"t", "r", 3}, {}, "ledger-proposal-0"};
  expect_round_trip(correction,
                    R"({"material_id":"ledger-1","base_version":"5","entry_id":"ledger-entry-1","values":)" +
                        bare_values_text +
                        R"(,"change_note":"fix unit","origin":{"task_id":"t","run_id":"r","revision":3},)"
                        R"("sources":[],"revises_proposal_id":"ledger-proposal-0"})");
  expect_reads<experiment_ledger::ExperimentLedgerPropose>({
      {R"({"sources":[{"material_id":"m-1","version":"2"}],"change_note":"first run","values":)" + bare_values_text +
           R"(,"base_version":"4","material_id":"ledger-1"})",
       append_request()},
  });
  expect_refusals<experiment_ledger::ExperimentLedgerPropose>({
      {R"({"material_id":"l","base_version":"4","values":)" + bare_values_text + R"(,"change_note":"c"})",
       "missing field `sources`"},
      {R"({"material_id":"l","base_version":4})", "invalid type: integer `4`, expected a string"},
      {R"({"material_id":"l","note":1})",
       "unknown field `note`, expected one of `material_id`, `base_version`, `entry_id`, `values`, `change_note`, "
       "`origin`, `sources`, `revises_proposal_id`"},
      {R"(["l","4",null,)" + bare_values_text + R"(,"c",null,[]])",
       "invalid length 7, expected struct ExperimentLedgerPropose with 8 elements"},
  });
}

TEST(ExperimentLedgerProposalRecord, WritesDecisionAndNoticeAsNullUntilSet) {
  expect_round_trip(pending_proposal(), pending_proposal_text);

  experiment_ledger::ExperimentLedgerProposal accepted = pending_proposal();
  accepted.decision = experiment_ledger::ExperimentLedgerDecision{
      "accepted",
      experiment_ledger::ExperimentLedgerActor{MaterialAuthor{"coordinator", "c-1"}, "p", "conv", "turn-2", "1800"},
      "looks right", MaterialRef{"ledger-1", "5"}, std::nullopt};
  accepted.coordinator_notice = "ledger-proposal-1-notice";
  expect_round_trip(accepted,
                    pending_proposal_text.substr(0, pending_proposal_text.find(R"("decision")")) +
                        R"("decision":{"outcome":"accepted","decided_by":{"actor":{"role":"coordinator",)"
                        R"("instance_id":"c-1"},"project_id":"p","conversation_id":"conv","source_turn_id":)"
                        R"("turn-2","at_ms":"1800"},"change_note":"looks right","material":{"material_id":)"
                        R"("ledger-1","version":"5"},"superseded_by":null},)"
                        R"("coordinator_notice":"ledger-proposal-1-notice"})");

  experiment_ledger::ExperimentLedgerProposal odd_outcome = pending_proposal();
  odd_outcome.decision =
      experiment_ledger::ExperimentLedgerDecision{"withdrawn", executor_actor(), "n", std::nullopt, std::nullopt};
  expect_reads<experiment_ledger::ExperimentLedgerProposal>({
      {R"({"sources":[)" + bare_source_text + R"(],"proposed_by":)" + executor_actor_text +
           R"(,"entry_id":"ledger-entry-1","request":)" + append_request_text +
           R"(,"proposal_id":"ledger-proposal-1","note":{"a":[1]}})",
       pending_proposal()},
      {pending_proposal_text.substr(0, pending_proposal_text.find(R"("decision")")) +
           R"("decision":{"change_note":"n","decided_by":)" + executor_actor_text +
           R"(,"outcome":"withdrawn","extra":true}})",
       odd_outcome},
  });
  const std::string without_sources = R"({"proposal_id":"x","request":)" + append_request_text +
                                      R"(,"entry_id":"e","proposed_by":)" + executor_actor_text + "}";
  expect_refusals<experiment_ledger::ExperimentLedgerProposal>({
      {without_sources, "missing field `sources`"},
      // The request is kept as received, so a member it does not know
      // refuses the whole proposal.
      {R"({"proposal_id":"x","request":{"material_id":"l","extra":1}})",
       "unknown field `extra`, expected one of `material_id`, `base_version`, `entry_id`, `values`, `change_note`, "
       "`origin`, `sources`, `revises_proposal_id`"},
      {R"({"proposal_id":"x","proposed_by":{"actor":{"role":"user"},"project_id":"p","conversation_id":"c",)"
       R"("at_ms":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"proposal_id":"x","decision":{"outcome":"declined","change_note":"n"}})", "missing field `decided_by`"},
  });
  expect_refusals<experiment_ledger::ExperimentLedgerSource>({
      {R"({"project_id":"p","conversation_id":"c","material":{"material_id":"m","version":"1"}})",
       "missing field `title`"},
  });
}

experiment_ledger::LedgerIntent create_intent() {
  return experiment_ledger::LedgerIntent{
      "ledger-1", std::nullopt,
      application::MaterialDraft{
          "Ledger", "实验台账", {}, "create", std::nullopt, {}, application::material_source::Markdown{"# L"}},
      experiment_ledger::ExperimentLedgerActor{MaterialAuthor{"user", std::nullopt}, "p", "conv", std::nullopt, "9"},
      std::nullopt};
}
const std::string create_intent_text =
    R"({"material_id":"ledger-1","expected_version":null,"draft":{"title":"Ledger","category":"实验台账",)"
    R"("tags":[],"content":{"kind":"markdown","text":"# L"},"change_note":"create","origin":null,"inputs":[]},)"
    R"("actor":{"actor":{"role":"user","instance_id":null},"project_id":"p","conversation_id":"conv",)"
    R"("source_turn_id":null,"at_ms":"9"},"proposal_id":null})";

TEST(LedgerCommandRecord, WritesAllFiveMembersAndReadsItsStates) {
  expect_round_trip(experiment_ledger::LedgerCommand{"[]", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                    R"({"canonical":"[]","intent":null,"material":null,"proposal":null,"failure":null})");
  expect_round_trip(experiment_ledger::LedgerCommand{"c", create_intent(), std::nullopt, std::nullopt, std::nullopt},
                    R"({"canonical":"c","intent":)" + create_intent_text +
                        R"(,"material":null,"proposal":null,"failure":null})");

  experiment_ledger::LedgerIntent accept = create_intent();
  accept.expected_version = 0;
  accept.proposal_id = "ledger-proposal-1";
  application::MaterialView written{"ledger-1", "5", "5", "Ledger", "实验台账", {}, "markdown", "accept",
                                    MaterialAuthor{"user", std::nullopt}, std::nullopt, {}, "10",
                                    application::MaterialContentView{"text/markdown", "3", std::nullopt,
                                                                     std::nullopt, std::nullopt, "# L", "# L"},
                                    std::nullopt};
  std::string accept_text = create_intent_text;
  accept_text.replace(accept_text.find(R"("expected_version":null)"), 23, R"("expected_version":0)");
  accept_text.replace(accept_text.find(R"("proposal_id":null)"), 18, R"("proposal_id":"ledger-proposal-1")");
  expect_round_trip(
      experiment_ledger::LedgerCommand{"a", accept, written, std::nullopt, std::nullopt},
      R"({"canonical":"a","intent":)" + accept_text +
          R"(,"material":{"material_id":"ledger-1","version":"5","latest_version":"5","title":"Ledger",)"
          R"("category":"实验台账","tags":[],"kind":"markdown","change_note":"accept","author":{"role":"user",)"
          R"("instance_id":null},"origin":null,"inputs":[],"created_at_ms":"10","content":{"media_type":)"
          R"("text/markdown","byte_length":"3","file_name":null,"source_path":null,"external_url":null,)"
          R"("preview":"# L","text":"# L"}},"proposal":null,"failure":null})");
  expect_round_trip(experiment_ledger::LedgerCommand{"p", std::nullopt, std::nullopt, pending_proposal(), std::nullopt},
                    R"({"canonical":"p","intent":null,"material":null,"proposal":)" + pending_proposal_text +
                        R"(,"failure":null})");
  expect_round_trip(
      experiment_ledger::LedgerCommand{"f", create_intent(), std::nullopt, std::nullopt, "version_conflict"},
      R"({"canonical":"f","intent":)" + create_intent_text +
          R"(,"material":null,"proposal":null,"failure":"version_conflict"})");

  experiment_ledger::LedgerIntent no_proposal = create_intent();
  expect_reads<experiment_ledger::LedgerCommand>({
      {R"({"canonical":"c"})",
       experiment_ledger::LedgerCommand{"c", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"failure":null,"note":1,"canonical":"c","intent":{"proposal_id":null,"extra":[],"draft":)"
       R"({"title":"Ledger","category":"实验台账","tags":[],"content":{"kind":"markdown","text":"# L"},)"
       R"("change_note":"create"},"material_id":"ledger-1","actor":{"actor":{"role":"user"},"project_id":"p",)"
       R"("conversation_id":"conv","at_ms":"9"}}})",
       experiment_ledger::LedgerCommand{"c", no_proposal, std::nullopt, std::nullopt, std::nullopt}},
  });
  expect_reads<experiment_ledger::LedgerIntent>({
      {std::string(create_intent_text).replace(create_intent_text.find(R"("expected_version":null)"), 23,
                                               R"("expected_version":18446744073709551615)"),
       [] {
         experiment_ledger::LedgerIntent i = create_intent();
         i.expected_version = 18446744073709551615u;
         return i;
       }()},
  });
  const std::string short_intent = R"({"material_id":"l","draft":{"title":"t","category":"c","tags":[],)"
                                   R"("content":{"kind":"markdown","text":""},"change_note":""},"actor":{"actor":)"
                                   R"({"role":"user"},"project_id":"p","conversation_id":"c","at_ms":"1"},)";
  expect_refusals<experiment_ledger::LedgerIntent>({
      {short_intent + R"("expected_version":-1})", "invalid value: integer `-1`, expected u64"},
      {short_intent + R"("expected_version":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"material_id":"l","actor":{"actor":{"role":"user"},"project_id":"p","conversation_id":"c",)"
       R"("at_ms":"1"}})",
       "missing field `draft`"},
  });
  expect_refusals<experiment_ledger::LedgerCommand>({
      {R"({"intent":null})", "missing field `canonical`"},
      {R"({"canonical":"c","proposal":{"proposal_id":"x"}})", "missing field `request`"},
  });
  expect_refusals<experiment_ledger::LedgerCommand>(
      {{R"({"canonical":"c","canonical":"c"})", "duplicate field `canonical`"}}, text_only);
}

}  // namespace
}  // namespace korvelin::collab
