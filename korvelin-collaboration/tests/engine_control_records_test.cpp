// The two state changes that go with the control records, on a document
// alone and through the command executor on a real conversation database:
// an instance filed under its version beside the versions it already has,
// and a dispatch approval opened for the instance its payload names, whose
// refusal discards the whole command.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/control_records.hpp"
#include "korvelin-collaboration/tests/commands_fixture.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::testing {
namespace {

using application::Approval;
using Kind = vocab::CollaborationErrorKind;

json::Value parsed(std::string_view text) { return *json::parse_value(text); }

lab_state::AgentInstance instance(std::string id, std::uint64_t version, std::string label) {
  lab_state::AgentInstance a;
  a.instance_id = std::move(id);
  a.version = version;
  a.label = std::move(label);
  a.runtime = vocab::AgentRuntime::codex();
  a.model = "m-" + std::to_string(version);
  return a;
}

// The labels filed for one instance, by version.
std::map<std::uint64_t, std::string> labels(const lab_state::LabState& state, const std::string& id) {
  std::map<std::uint64_t, std::string> out;
  const auto found = state.instance_versions.find(id);
  if (found == state.instance_versions.end()) return out;
  for (const auto& [version, filed] : found->second) out.emplace(version, filed.label);
  return out;
}

TEST(RecordInstanceVersion, FilesACopyUnderItsVersionKeepingTheOthers) {
  struct Case {
    const char* name;
    lab_state::AgentInstance recorded;
    std::map<std::uint64_t, std::string> worker;  // "worker"'s versions afterwards
    std::map<std::uint64_t, std::string> other;   // "other"'s versions afterwards
  };
  const std::vector<Case> cases = {
      {"same version replaced, other kept", instance("worker", 4, "new four"), {{2, "two"}, {4, "new four"}},
       {{1, "other one"}}},
      {"new version added", instance("worker", 5, "five"), {{2, "two"}, {4, "four"}, {5, "five"}},
       {{1, "other one"}}},
      {"first version of an instance", instance("fresh", 1, "fresh one"), {{2, "two"}, {4, "four"}},
       {{1, "other one"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lab_state::LabState state = lab_state::LabState::initial("proj");
    state.instance_versions["worker"].emplace(2, instance("worker", 2, "two"));
    state.instance_versions["worker"].emplace(4, instance("worker", 4, "four"));
    state.instance_versions["other"].emplace(1, instance("other", 1, "other one"));
    engine::record_instance_version(state, c.recorded);
    EXPECT_EQ(labels(state, "worker"), c.worker);
    EXPECT_EQ(labels(state, "other"), c.other);
    EXPECT_EQ(state.instance_versions[c.recorded.instance_id].at(c.recorded.version), c.recorded);
    EXPECT_TRUE(state.instances.empty());  // the team is not touched
  }
}

class ControlRecordChangesTest : public CommandsTest {
 protected:
  commands::Applied run(std::string_view id, const store::Change<void>& change) {
    return store::execute_command<void>(s(), id, std::nullopt, std::string("[null,\"change\"]"), change);
  }
  commands::Applied open_approval(std::string_view id, std::string approval_id, std::string_view payload) {
    return run(id, [=](lab_state::LabState& state) {
      return engine::open_dispatch_approval(state, approval_id, "task-1", "dispatch it", parsed(payload));
    });
  }
};

TEST_F(ControlRecordChangesTest, InstanceVersionCommittedByTheExecutor) {
  seed([](lab_state::LabState& state) {
    state.instance_versions["worker"].emplace(2, instance("worker", 2, "two"));
    state.instance_versions["worker"].emplace(4, instance("worker", 4, "four"));
  });
  const lab_state::AgentInstance four = instance("worker", 4, "new four");
  auto done = run("eval-1-instance-4", [&](lab_state::LabState& state) -> store::StoreResult<void> {
    engine::record_instance_version(state, four);
    return {};
  });
  ASSERT_TRUE(done.has_value());
  const lab_state::LabState after = state();
  EXPECT_EQ(labels(after, "worker"), (std::map<std::uint64_t, std::string>{{2, "two"}, {4, "new four"}}));
  EXPECT_EQ(after.instance_versions.at("worker").at(4), four);
}

TEST_F(ControlRecordChangesTest, DispatchApprovalOpenedForThePayloadsInstance) {
  // An approval of the same id, already decided, is replaced by an undecided one.
  seed([](lab_state::LabState& state) {
    state.approvals.emplace("call-1-approval", Approval{"call-1-approval", "task-0", "old", "dispatch", "old",
                                                        parsed(R"({"instance":"old"})"), true});
    state.approvals.emplace("other", Approval{"other", "task-9", "w", "plan", "kept", parsed("{}"), std::nullopt});
  });
  const std::string payload = R"({"instance":"inst-w","resources":{"gpu":1},"note":null})";
  ASSERT_TRUE(open_approval("call-1-approval", "call-1-approval", payload).has_value());
  const lab_state::LabState after = state();
  ASSERT_EQ(after.approvals.size(), 2u);
  EXPECT_EQ(after.approvals.at("call-1-approval"),
            (Approval{"call-1-approval", "task-1", "inst-w", "dispatch", "dispatch it", parsed(payload),
                      std::nullopt}));
  EXPECT_EQ(after.approvals.at("other").summary, "kept");
}

TEST_F(ControlRecordChangesTest, PayloadWithoutATextInstanceDiscardsTheCommand) {
  seed([](lab_state::LabState&) {});
  const std::vector<std::pair<const char*, const char*>> payloads = {
      {"instance a number", R"({"instance":7})"},
      {"instance null", R"({"instance":null})"},
      {"instance an object", R"({"instance":{"id":"inst-w"}})"},
      {"instance missing", R"({"task":"task-1"})"},
      {"an array", R"(["instance","inst-w"])"},
      {"a text", R"("inst-w")"},
      {"null", "null"},
  };
  std::vector<Refusal> refusals;
  int n = 0;
  for (const auto& [name, payload] : payloads) {
    const std::string id = "call-" + std::to_string(++n) + "-approval";
    refusals.emplace_back(name, [this, id, payload] { return open_approval(id, id, payload); }, Kind::CorruptStore);
  }
  expect_refusals(refusals);
  EXPECT_TRUE(state().approvals.empty());
}

}  // namespace
}  // namespace korvelin::collab::testing
