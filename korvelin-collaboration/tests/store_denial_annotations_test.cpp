// Denial reasons recorded on approvals through conversation commands on a
// real conversation database: written once, replayed, refused for unknown
// approvals without touching the document or the journal.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/store/denial_annotations.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/tests/feed_rows_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;

application::Approval approval(std::string id, json::Value payload) {
  application::Approval a;
  a.id = std::move(id);
  a.instance_id = "worker";
  a.kind = "dispatch";
  a.summary = "dispatch T";
  a.payload = std::move(payload);
  a.decision = false;
  return a;
}

class DenialAnnotationsTest : public FeedRowsTest {
 public:
  void SetUp() override {
    FeedRowsTest::SetUp();
    const store::Change<void> add = [](lab_state::LabState& state) -> store::StoreResult<void> {
      state.approvals["ap1"] = approval("ap1", json::parse_value(R"({"call":"c1","resolved":false})").value());
      state.approvals["ap2"] = approval("ap2", json::Value());
      return {};
    };
    ASSERT_TRUE(store::execute_command<void>(s(), "setup", std::nullopt, std::string("[null,\"setup\"]"), add));
  }
  lab_state::LabState state() { return store::read_lab_state(s()).value(); }
  json::Value payload(const std::string& id) { return state().approvals.at(id).payload; }
  std::int64_t journal_rows() { return s().connection.query_one<std::int64_t>("SELECT count(*) FROM lab_commands").value(); }
  static std::string request(store::ExpectedVersion expected, std::string_view text) {
    return store::CommandRequest::write_with_text(expected, text).value();
  }
};

TEST_F(DenialAnnotationsTest, AReasonIsRecordedOnceAndReplayed) {
  const std::uint64_t version = state().version;
  auto first = store::record_denial_reason(s(), "deny-1", version, request(version, "too broad"), "ap1",
                                                     "too broad", "deny-command", "reason-1");
  ASSERT_TRUE(first.has_value()) << first.error().debug_text();
  EXPECT_FALSE(first->replayed);
  EXPECT_EQ(json::dump(payload("ap1")),
            R"({"call":"c1","deny_reason":"too broad","deny_reason_command":"deny-command",)"
            R"("deny_reason_id":"reason-1","resolved":false})");
  EXPECT_EQ(state().version, version + 1);

  auto again = store::record_denial_reason(s(), "deny-1", version, request(version, "too broad"), "ap1",
                                                     "too broad", "deny-command", "reason-1");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(state().version, version + 1);
  EXPECT_EQ(store::record_denial_reason(s(), "deny-1", version, request(version, "other"), "ap1", "other",
                                                  "deny-command", "reason-1")
                .error(),
            Kind::IdempotencyConflict);

  // A second reason under a new command replaces all three members.
  ASSERT_TRUE(store::record_denial_reason(s(), "deny-2", std::nullopt, request(std::nullopt, "narrower"),
                                                    "ap1", "narrower", "deny-command-2", "reason-2"));
  const json::Value replaced = payload("ap1");
  EXPECT_EQ(replaced["deny_reason"], "narrower");
  EXPECT_EQ(replaced["deny_reason_command"], "deny-command-2");
  EXPECT_EQ(replaced["deny_reason_id"], "reason-2");
  EXPECT_EQ(replaced["call"], "c1");
}

TEST_F(DenialAnnotationsTest, ReturnsQueuedIsMarkedWithOrWithoutAReason) {
  ASSERT_TRUE(store::record_denial_returns_queued(s(), "queued-1", std::nullopt,
                                                            request(std::nullopt, "queued"), "ap2"));
  EXPECT_EQ(json::dump(payload("ap2")), R"({"deny_reason_returns_queued":true})");
  ASSERT_TRUE(store::record_denial_returns_queued(s(), "queued-2", std::nullopt,
                                                            request(std::nullopt, "queued"), "ap1"));
  EXPECT_EQ(payload("ap1")["deny_reason_returns_queued"], true);
  EXPECT_FALSE(payload("ap1").contains("deny_reason"));
}

TEST_F(DenialAnnotationsTest, AnUnknownApprovalChangesNothing) {
  const std::uint64_t version = state().version;
  const std::int64_t rows = journal_rows();
  EXPECT_EQ(store::record_denial_reason(s(), "deny-x", version, request(version, "r"), "missing", "r", "c",
                                                  "i")
                .error(),
            Kind::NotFound);
  EXPECT_EQ(store::record_denial_returns_queued(s(), "queued-x", std::nullopt, request(std::nullopt, "q"),
                                                          "AP1")
                .error(),
            Kind::NotFound);
  EXPECT_EQ(state().version, version);
  EXPECT_EQ(journal_rows(), rows);
}

TEST(DenialAnnotationChangeTest, PayloadsThatAreNotObjects) {
  lab_state::LabState state = lab_state::LabState::initial("proj");
  state.approvals["null"] = approval("null", json::Value());
  state.approvals["list"] = approval("list", json::parse_value("[1,2]").value());
  ASSERT_TRUE(store::annotate_denial(state, "null", "r", "c", "i"));
  EXPECT_EQ(json::dump(state.approvals["null"].payload),
            R"({"deny_reason":"r","deny_reason_command":"c","deny_reason_id":"i"})");
  EXPECT_EQ(store::annotate_denial(state, "list", "r", "c", "i").error(), Kind::CorruptStore);
  EXPECT_EQ(store::mark_denial_returns_queued(state, "list").error(), Kind::CorruptStore);
  EXPECT_EQ(json::dump(state.approvals["list"].payload), "[1,2]");
}

}  // namespace
}  // namespace korvelin::collab::testing
