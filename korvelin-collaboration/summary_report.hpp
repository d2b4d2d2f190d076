#pragma once
// The report of one coordinator summary-only turn: where it stands, the
// scope the turn was shown and the decisions its reply made.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab {

enum class SummaryReportStatus : std::uint8_t { AwaitingResult, Pending, Applied, Partial, Invalid, Failed, Incomplete };
const json::Words& describe(json::of<SummaryReportStatus>);

struct SummaryReport {
  std::string turn_id;  // also the report's key in the conversation state
  SummaryReportStatus status = SummaryReportStatus::AwaitingResult;
  std::uint64_t sequence = 0;
  std::string coordinator_id;
  std::string summary;
  std::optional<std::string> detail;
  // The summary context and the decisions are kept as their JSON values:
  // written back whole, their objects' members in byte order of their names.
  json::Value context;
  bool result_observed = false;
  bool native_success = false;
  std::vector<json::Value> decisions;
  friend bool operator==(const SummaryReport& a, const SummaryReport& b);
};
const json::Record& describe(json::of<SummaryReport>);

}  // namespace korvelin::collab
