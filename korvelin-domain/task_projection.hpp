#pragma once
// The compact JSON summary of a task that the task store keeps with every
// step and compares byte for byte when it rebuilds the task by replay. A
// deterministic function of the task: the same task gives the same bytes.
#include "korvelin-domain/task.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korvelin::domain::task {

// Ten members in this order; the counts count every entry ever added.
struct TaskProjection {
  std::uint32_t revision = 1;
  TaskStatus status = TaskStatus::AwaitingAuthorization;
  std::uint64_t authorizations = 0;
  std::uint64_t runs = 0;
  std::uint64_t submissions = 0;
  std::uint64_t reviews = 0;
  std::uint64_t reopenings = 0;
  std::uint64_t controls = 0;  // pauses, resumes and cancels together
  std::optional<std::string> review_candidate;  // null when none or no such submission
  std::optional<std::string> acceptance;        // null when none or no such review
  bool operator==(const TaskProjection&) const = default;

  static TaskProjection of(const Task& task);
  // The compact text, e.g. {"revision":1,"status":"AwaitingAuthorization",
  // "authorizations":0,...,"review_candidate":null,"acceptance":null}.
  std::string to_text() const;
};
const json::Record& describe(json::of<TaskProjection>);

// TaskProjection::of(task).to_text().
std::string projection_text(const Task& task);

}  // namespace korvelin::domain::task
