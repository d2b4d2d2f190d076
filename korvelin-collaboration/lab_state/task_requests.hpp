#pragma once
// Small records that travel with task requests: the dispatch and revision
// requests of the task tools (stored with the claim of the tool call, so a
// repeated call is recognised by its text), the run a dispatch produced,
// and the scope a command applies to.
#include <cstdint>
#include <string>
#include <variant>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

// Refuses members it does not know.
struct TaskDispatchRequest {
  std::string task_id;
  std::uint64_t expected_version = 0;
  std::uint32_t revision = 0;
  std::string instance_id;
  std::string reason;
  bool operator==(const TaskDispatchRequest&) const = default;
};
const json::Record& describe(json::of<TaskDispatchRequest>);

// Refuses members it does not know.
struct TaskRevisionRequest {
  std::string task_id;
  std::uint64_t expected_version = 0;
  std::uint32_t revision = 0;
  std::string run_id;
  std::string reason;
  bool operator==(const TaskRevisionRequest&) const = default;
};
const json::Record& describe(json::of<TaskRevisionRequest>);

// The `run` of an approval's payload, read back by the execution-policy code.
struct DispatchReceipt {
  std::string task_id;
  std::string run_id;
  std::uint32_t revision = 0;
  std::uint64_t version = 0;
  bool operator==(const DispatchReceipt&) const = default;
};
const json::Record& describe(json::of<DispatchReceipt>);

namespace wire_scope {
struct Project {
  bool operator==(const Project&) const = default;
};
struct Coordinator {
  bool operator==(const Coordinator&) const = default;
};
struct Run {
  std::string task_id;
  std::string run_id;
  bool operator==(const Run&) const = default;
};
}  // namespace wire_scope

// Tagged by `kind`: "project", "coordinator" or "run" with its task and run.
struct WireScope : std::variant<wire_scope::Project, wire_scope::Coordinator, wire_scope::Run> {
  using variant::variant;
};
const json::Variant& describe(json::of<WireScope>);

}  // namespace korvelin::collab::lab_state
