#pragma once
// The hand-over of one task run to a worker instance. It is never stored on
// its own: parked sessions, resume retries, recoveries and the instances to
// resume hold it, and some command requests carry it for idempotency.
#include <cstdint>
#include <optional>
#include <string>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

struct WorkerAssignment {
  std::string task_id;
  std::string run_id;
  std::string instance_id;
  std::uint32_t revision = 0;  // the task revision the run was dispatched for
  std::string authorization_id;
  std::optional<std::string> session_id;  // none until a native session serves the run; written as null
  bool operator==(const WorkerAssignment&) const = default;
};
const json::Record& describe(json::of<WorkerAssignment>);

}  // namespace korvelin::collab::lab_state
