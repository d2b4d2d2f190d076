#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/admission_pool/admission_pool.hpp"

namespace korvelin::collab::admission_pool {
namespace {

using Kind = vocab::CollaborationErrorKind;

const AdmissionInstance kCodexA{"a", vocab::AgentRuntime::codex()};
const AdmissionInstance kCodexB{"b", vocab::AgentRuntime::codex()};
const AdmissionInstance kClaudeC{"c", vocab::AgentRuntime::claude()};

// "admit", the blocking limit's code, or the error's code.
std::string decision(const std::expected<std::optional<AdmissionLimit>, Kind>& result) {
  if (!result) return "error " + std::string(result.error().code());
  return *result ? std::string(admission_limit_code(**result)) : "admit";
}

std::shared_ptr<AdmissionPool> pool_with(ConcurrencyLimits limits) {
  auto pool = AdmissionPool::create();
  EXPECT_TRUE(pool->configure(std::move(limits)).has_value());
  return pool;
}

AdmissionTicket admit(AdmissionPool& pool, std::string key, const AdmissionInstance& instance, bool working,
                      std::string project = "p") {
  auto ticket = pool.try_admit(std::move(key), std::move(project), instance, working);
  EXPECT_TRUE(ticket.has_value());
  return ticket ? std::move(*ticket) : AdmissionTicket{};
}

TEST(AdmissionPool, WithoutLimitsAdmitsEverything) {
  auto pool = AdmissionPool::create();
  auto one = admit(*pool, "k1", kCodexA, true);
  auto two = admit(*pool, "k2", kCodexA, true);
  auto three = admit(*pool, "k3", kClaudeC, false);
  EXPECT_EQ(decision(pool->blocking_limit("p", kCodexA, true, true)), "admit");

  const auto usage = pool->snapshot();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->live_processes, 3u);
  EXPECT_EQ(usage->working_sessions, 2u);
  EXPECT_EQ(usage->instances, (std::vector<InstanceUsage>{{"p", "a", 2, std::nullopt}, {"p", "c", 0, std::nullopt}}));
  EXPECT_EQ(usage->runtimes, (std::map<std::string, std::uint64_t>{{"codex", 2}}));
}

TEST(AdmissionPool, GlobalLimitCountsIdleProcesses) {
  auto pool = pool_with({2u, {}, {}});
  auto one = admit(*pool, "k1", kCodexA, false);
  auto two = admit(*pool, "k2", kCodexB, false);
  EXPECT_EQ(pool->try_admit("k3", "p", kClaudeC, false).error(), Kind::Busy);
  EXPECT_EQ(decision(pool->blocking_limit("p", kClaudeC, true, false)), "global_process_limit");
  // Not a new process: the global limit does not apply.
  EXPECT_EQ(decision(pool->blocking_limit("p", kClaudeC, false, true)), "admit");
  two = AdmissionTicket{};  // giving a slot back admits the next
  EXPECT_TRUE(pool->try_admit("k3", "p", kClaudeC, false).has_value());
}

TEST(AdmissionPool, InstanceLimitCountsWorkingEntriesOnly) {
  auto pool = pool_with({std::nullopt, {{"p", "a", 1}}, {}});
  auto first = admit(*pool, "k1", kCodexA, true);
  EXPECT_EQ(pool->try_admit("k2", "p", kCodexA, true).error(), Kind::Busy);
  auto idle = admit(*pool, "k2", kCodexA, false);  // a second idle process is admitted
  EXPECT_EQ(decision(pool->mark_working(idle)), "instance_parallel_limit");
  // The same instance id in another project is another pair.
  EXPECT_TRUE(pool->try_admit("k3", "q", kCodexA, true).has_value());

  ASSERT_TRUE(pool->clear_working(first).has_value());
  EXPECT_EQ(decision(pool->mark_working(idle)), "admit");
}

TEST(AdmissionPool, MarkingCountsOthersNeverItself) {
  auto pool = pool_with({std::nullopt, {{"p", "a", 1}}, {}});
  auto only = admit(*pool, "k1", kCodexA, false);
  EXPECT_EQ(decision(pool->mark_working(only)), "admit");
  // Already working: no new test, even below the use after lowering.
  ASSERT_TRUE(pool->configure({std::nullopt, {}, {{"codex", 1}}}).has_value());
  auto other = admit(*pool, "k2", kCodexB, false);
  EXPECT_EQ(decision(pool->mark_working(other)), "runtime_parallel_limit");
  EXPECT_EQ(decision(pool->mark_working(only)), "admit");
  ASSERT_TRUE(pool->clear_working(other).has_value());  // clearing an idle entry is fine
}

TEST(AdmissionPool, FirstReachedLimitNamesTheRefusal) {
  auto pool = pool_with({1u, {{"p", "a", 1}}, {{"codex", 1}}});
  auto first = admit(*pool, "k1", kCodexA, true);
  EXPECT_EQ(decision(pool->blocking_limit("p", kCodexA, false, true)), "instance_parallel_limit");
  EXPECT_EQ(decision(pool->blocking_limit("p", kCodexA, true, true)), "global_process_limit");
  EXPECT_EQ(decision(pool->blocking_limit("p", kCodexB, false, true)), "runtime_parallel_limit");
}

TEST(AdmissionPool, LoweredLimitsKeepEntriesAndShowInTheSnapshot) {
  auto pool = AdmissionPool::create();
  auto one = admit(*pool, "k1", kCodexA, true);
  auto two = admit(*pool, "k2", kCodexA, true);
  ASSERT_TRUE(pool->configure({std::nullopt, {{"p", "a", 1}, {"z", "idle", 4}}, {{"claude", 2}}}).has_value());
  const auto usage = pool->snapshot();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->live_processes, 2u);
  EXPECT_EQ(usage->instances, (std::vector<InstanceUsage>{{"p", "a", 2, 1u}, {"z", "idle", 0, 4u}}));
  EXPECT_EQ(usage->runtimes, (std::map<std::string, std::uint64_t>{{"codex", 2}}));  // no "claude": none works
}

TEST(AdmissionPool, KeysTicketsAndReadinessChecks) {
  auto pool = pool_with({1u, {}, {}});
  auto first = admit(*pool, "k1", kCodexA, false);
  EXPECT_EQ(pool->try_admit("k1", "p", kCodexA, false).error(), Kind::InvalidTransition);
  EXPECT_EQ(pool->snapshot()->live_processes, 1u);

  // Full: a readiness check gets no slot now, which is no error.
  auto none = pool->admit_readiness_check("p", kCodexB);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(pool->admit_readiness_check("bad id", kCodexB).error(), Kind::InvalidInput);

  first = AdmissionTicket{};
  auto check = pool->admit_readiness_check("p", kCodexB);
  ASSERT_TRUE(check.has_value() && check->has_value());
  EXPECT_TRUE((*check)->key().starts_with("readiness-admission-"));
  EXPECT_EQ((*check)->key().size(), 20u + 32u);
  EXPECT_EQ(pool->snapshot()->working_sessions, 1u);  // working from the start
  // Dropped without its flag: the slot stays taken.
  check->reset();
  EXPECT_EQ(pool->snapshot()->live_processes, 1u);
}

TEST(AdmissionPool, ReleaseWaitsForTheFlag) {
  auto pool = AdmissionPool::create();
  auto check = pool->admit_readiness_check("p", kCodexA);
  ASSERT_TRUE(check.has_value() && check->has_value());
  AdmissionTicket ticket = std::move(**check);
  ticket.release();  // flag clear: nothing
  EXPECT_EQ(pool->snapshot()->live_processes, 1u);
  ticket.set_release_on_drop(true);
  ticket.release();
  EXPECT_EQ(pool->snapshot()->live_processes, 0u);
  EXPECT_EQ(decision(pool->mark_working(ticket)), "error invalid_transition");  // entry gone
}

TEST(AdmissionPool, InvalidLimitsAndBrokenLock) {
  auto pool = pool_with({3u, {}, {}});
  EXPECT_EQ(pool->configure({0u, {}, {}}).error(), Kind::InvalidInput);
  EXPECT_EQ(pool->snapshot()->limits.max_live_processes, 3u);  // previous limits stay

  auto ticket = admit(*pool, "k1", kCodexA, false);
  pool->break_for_test();
  EXPECT_EQ(pool->snapshot().error(), Kind::Storage);
  EXPECT_EQ(pool->configure({}).error(), Kind::Storage);
  EXPECT_EQ(pool->try_admit("k2", "p", kCodexA, false).error(), Kind::Storage);
  EXPECT_EQ(decision(pool->mark_working(ticket)), "error storage_error");
  EXPECT_EQ(decision(pool->blocking_limit("p", kCodexA, true, true)), "error storage_error");
  ticket.release();  // never fails
}

}  // namespace
}  // namespace korvelin::collab::admission_pool
