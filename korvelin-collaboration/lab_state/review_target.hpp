#pragma once
// A submission that a coordinator summary turn is to judge, with the task
// requirements of the revision it answers and the task version a decision
// on it is made against.
#include <cstdint>
#include <string>
#include <vector>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

struct ReviewTarget {
  std::string task_id;
  std::uint64_t expected_version = 0;
  std::uint32_t revision = 0;
  std::string submission_id;
  std::string run_id;
  std::string goal;
  std::string work_scope;
  std::vector<std::string> deliverables;
  std::vector<std::string> acceptance_criteria;
  bool operator==(const ReviewTarget&) const = default;
};
const json::Record& describe(json::of<ReviewTarget>);

}  // namespace korvelin::collab::lab_state
