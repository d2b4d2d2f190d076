#pragma once
// Tasks in the states the tests start from, built through the operations
// themselves (so each step is also exercised).
#include "korvelin-domain/task.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace korvelin::domain::task::testing {

inline Requirements requirements(std::size_t criteria = 1) {
  Requirements r{"ship it", "the repo", {"a patch"}, {}};
  for (std::size_t i = 0; i < criteria; ++i) r.acceptance_criteria.push_back("criterion " + std::to_string(i));
  return r;
}

#define KV_OK(expr)                                              \
  do {                                                           \
    const auto kv_ok_result = (expr);                            \
    ASSERT_TRUE(kv_ok_result.has_value()) << kv_ok_result.error().name(); \
  } while (false)

inline Task fresh(std::optional<std::string> coordinator = std::nullopt, std::size_t criteria = 1) {
  return Task::create("p1", "t1", std::move(coordinator), requirements(criteria));
}

// Authorization a1 for a new run by instance i1 at revision 1.
inline Task authorized(std::optional<std::string> coordinator = std::nullopt) {
  Task t = fresh(std::move(coordinator));
  EXPECT_TRUE(t.authorize("a1", 1, "i1", execution_target::NewRun{}));
  return t;
}

// Run r1 dispatched under a1.
inline Task dispatched(std::optional<std::string> coordinator = std::nullopt) {
  Task t = authorized(std::move(coordinator));
  EXPECT_TRUE(t.dispatch("r1", "a1", std::nullopt));
  return t;
}

// r1 delivered, adopted revision 1 and started.
inline Task running(std::optional<std::string> coordinator = std::nullopt) {
  Task t = dispatched(std::move(coordinator));
  EXPECT_TRUE(t.record_delivery("r1"));
  EXPECT_TRUE(t.record_adoption("r1", "a1"));
  EXPECT_TRUE(t.record_started("r1"));
  return t;
}

inline SubmissionContent content(SubmissionOutcome outcome = SubmissionOutcome::completed,
                                 std::vector<std::string> remaining = {}) {
  return SubmissionContent{"done", {"diff"}, {"tests"}, std::move(remaining), outcome};
}

// Submission s1 of r1 for revision 1, the review candidate.
inline Task submitted(std::optional<std::string> coordinator = std::nullopt) {
  Task t = running(std::move(coordinator));
  EXPECT_TRUE(t.record_submission("s1", "r1", 1, content()));
  return t;
}

inline Assessment satisfied(std::uint64_t index, EvidenceSource source = EvidenceSource::ExecutorReport) {
  return Assessment{index, Verdict::Satisfied, {{source, "seen"}}};
}

inline Review review(std::string id, ReviewOutcome outcome, std::vector<Assessment> assessments = {satisfied(0)},
                     std::string submission = "s1", std::uint32_t revision = 1) {
  return Review{std::move(id), std::move(submission), "looks right", std::move(assessments), std::nullopt, revision,
                outcome};
}

// s1 accepted by review v1.
inline Task accepted(std::optional<std::string> coordinator = std::nullopt) {
  Task t = submitted(std::move(coordinator));
  EXPECT_TRUE(t.review(review("v1", ReviewOutcome::Accepted)));
  return t;
}

inline Task paused(Task t) {
  EXPECT_TRUE(t.pause("hold"));
  return t;
}
inline Task cancelled(Task t) {
  EXPECT_TRUE(t.cancel("stop"));
  return t;
}

// One refusal: the starting task, the operation, the expected error. The
// task must come back unchanged.
struct RefusalRow {
  const char* name;
  std::function<Task()> start;
  std::function<TaskResult<void>(Task&)> op;
  TaskError expected;
};

inline void expect_refusals(std::initializer_list<RefusalRow> rows) {
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    Task task = row.start();
    const Task before = task;
    const TaskResult<void> result = row.op(task);
    ASSERT_FALSE(result.has_value()) << "accepted";
    EXPECT_EQ(result.error(), row.expected) << "got " << result.error().name();
    EXPECT_TRUE(task == before) << "a refused operation changed the task";
  }
}

}  // namespace korvelin::domain::task::testing
