#pragma once
// The experiment ledger's records: one observation and the request that
// proposes it, who acted and on which saved materials a change rests, the
// saved proposal with its decision (the "experiment_ledger_proposal" row,
// keyed by proposal id) and the stored outcome of one ledger command (the
// "experiment_ledger_command" row, keyed by command id), which answers a
// repeated command id instead of running it again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-application/material_draft.hpp"
#include "korvelin-application/materials.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::experiment_ledger {

// Refuses members it does not know. `value`, `unit` and `statistic` are
// kept literally as reported. `environment_summary` is read trimmed, a blank
// one as none, and is left out when written without one.
struct ExperimentLedgerValues {
  std::string experiment;
  std::string metric;
  std::string value;
  std::optional<std::string> unit;
  std::optional<std::string> statistic;
  std::string conditions;  // missing: empty; null refused
  std::string conclusion;  // missing: empty; null refused
  std::optional<std::string> environment_summary;
  bool operator==(const ExperimentLedgerValues&) const = default;
};
const json::Record& describe(json::of<ExperimentLedgerValues>);

// Refuses members it does not know; a none is written as null.
struct ExperimentLedgerPropose {
  std::string material_id;
  std::string base_version;  // decimal text
  std::optional<std::string> entry_id;  // none: a new observation
  ExperimentLedgerValues values;
  std::string change_note;
  std::optional<application::MaterialOrigin> origin;
  std::vector<application::MaterialRef> sources;
  std::optional<std::string> revises_proposal_id;
  bool operator==(const ExperimentLedgerPropose&) const = default;
};
const json::Record& describe(json::of<ExperimentLedgerPropose>);

// Skips members it does not know; a none is written as null.
struct ExperimentLedgerActor {
  application::MaterialAuthor actor;
  std::string project_id;
  std::string conversation_id;
  std::optional<std::string> source_turn_id;
  std::string at_ms;  // decimal text; its digits are checked with the ledger, not here
  bool operator==(const ExperimentLedgerActor&) const = default;
};
const json::Record& describe(json::of<ExperimentLedgerActor>);

// Skips members it does not know; a none is written as null.
struct ExperimentLedgerSource {
  std::string project_id;
  std::string conversation_id;
  application::MaterialRef material;
  std::string title;
  std::optional<application::MaterialOrigin> origin;
  std::optional<application::SharedMaterialSource> shared_source;
  bool operator==(const ExperimentLedgerSource&) const = default;
};
const json::Record& describe(json::of<ExperimentLedgerSource>);

// Skips members it does not know; a none is written as null. `outcome` is
// "accepted", "declined" or "superseded", though any text reads.
struct ExperimentLedgerDecision {
  std::string outcome;
  ExperimentLedgerActor decided_by;
  std::string change_note;
  std::optional<application::MaterialRef> material;  // the version an acceptance wrote
  std::optional<std::string> superseded_by;          // the proposal that replaced this one
  bool operator==(const ExperimentLedgerDecision&) const = default;
};
const json::Record& describe(json::of<ExperimentLedgerDecision>);

// Skips members it does not know; a none is written as null.
struct ExperimentLedgerProposal {
  std::string proposal_id;
  ExperimentLedgerPropose request;  // as received
  std::string entry_id;
  ExperimentLedgerActor proposed_by;
  std::vector<ExperimentLedgerSource> sources;
  std::optional<ExperimentLedgerDecision> decision;  // none while undecided
  std::optional<std::string> coordinator_notice;
  bool operator==(const ExperimentLedgerProposal&) const = default;
};
const json::Record& describe(json::of<ExperimentLedgerProposal>);

// Skips members it does not know; a none is written as null.
struct LedgerIntent {
  std::string material_id;
  std::optional<std::uint64_t> expected_version;  // none when the write creates the ledger
  application::MaterialDraft draft;
  ExperimentLedgerActor actor;
  std::optional<std::string> proposal_id;  // the proposal being accepted
  bool operator==(const LedgerIntent&) const = default;
};
const json::Record& describe(json::of<LedgerIntent>);

// Skips members it does not know; a none is written as null. A command with
// an intent and neither material nor failure is unfinished.
struct LedgerCommand {
  std::string canonical;  // compared byte for byte with a repeated request
  std::optional<LedgerIntent> intent;
  std::optional<application::MaterialView> material;
  std::optional<ExperimentLedgerProposal> proposal;
  std::optional<std::string> failure;
  bool operator==(const LedgerCommand&) const = default;
};
const json::Record& describe(json::of<LedgerCommand>);

}  // namespace korvelin::collab::experiment_ledger
