#include "korvelin-collaboration/approvals/approval_queries.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {
namespace collab = korvelin::collab;
namespace app = korvelin::application;
using Json = korvelin::json::Value;
using collab::approvals::Approvals;

app::Approval approval(std::string id, Json payload, std::optional<bool> decision = std::nullopt,
                       std::string kind = "dispatch", std::string instance = "w1") {
  return app::Approval{id, std::nullopt, std::move(instance), std::move(kind), "summary", std::move(payload), decision};
}

Approvals one(app::Approval a) { return Approvals{{a.id, std::move(a)}}; }

const collab::approvals::OutsideCallTest kNoFurther = [](const app::Approval&) { return false; };

TEST(ApprovalQueries, NeedEngineWork) {
  struct Row {
    const char* name;
    app::Approval approval;
    bool needs;
  };
  const Row rows[] = {
      {"resolved and queued", approval("a", Json{{"resolved", true}, {"response_delivery", "queued"}}), false},
      {"queued native request",
       approval("a", Json{{"session", "s1"}, {"request_id", "r1"}, {"response_delivery", "queued"}}), true},
      {"queued and decided native request",
       approval("a", Json{{"session", "s1"}, {"request_id", "r1"}, {"response_delivery", "queued"}}, true), true},
      {"queued without a native request", approval("a", Json{{"response_delivery", "queued"}}, true), false},
      {"queued with a numeric request id",
       approval("a", Json{{"session", "s1"}, {"request_id", 7}, {"response_delivery", "queued"}}, true), false},
      {"delivered denial without a native request",
       approval("a", Json{{"session", "s1"}, {"response_delivery", "queued"}}, false), false},
      {"reconcile without a native request", approval("a", Json{{"response_delivery", "reconcile"}}, true), true},
      {"not queued", approval("a", Json{{"response_delivery", "not_queued"}}, false), true},
      {"payload is an array", approval("a", Json::array({1, 2})), false},
      {"marker is a string", approval("a", Json{{"automatic", "true"}}), false},
      {"pending automatic", approval("a", Json{{"automatic", true}}), true},
      {"decided automatic without delivery", approval("a", Json{{"automatic", true}}, true), false},
      {"invalidated automatic", approval("a", Json{{"automatic", true}, {"invalidated", true}}), false},
      {"pending MCP call", approval("a", Json::object(), std::nullopt, "mcp_call"), true},
      {"decided MCP call with a saved result", approval("a", Json{{"mcp_state", "result_saved"}}, false, "mcp_call"), true},
      {"decided MCP call left to the further test", approval("a", Json::object(), true, "mcp_call"), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(collab::approvals::need_engine_work(one(row.approval), kNoFurther), row.needs) << row.name;
  }
  EXPECT_TRUE(collab::approvals::need_engine_work(one(approval("a", Json::object(), true, "mcp_call")),
                                                  [](const app::Approval&) { return true; }));
}

TEST(ApprovalQueries, SessionQuestions) {
  const Approvals approvals = {
      {"a1", approval("a1", Json{{"session", "s1"}, {"invalidated", true}})},
      {"a2", approval("a2", Json{{"session", 5}})},
      {"a3", approval("a3", Json{{"session", "s2"}}, std::nullopt, "mcp_call")},
      {"a4", approval("a4", Json{{"session", "s3"}, {"automatic", true}, {"response_delivery", "reconcile"}}, true)},
  };
  EXPECT_FALSE(collab::approvals::session_has_pending(approvals, "s1"));  // invalidated
  EXPECT_FALSE(collab::approvals::session_has_pending(approvals, "5"));   // a number is no session
  EXPECT_TRUE(collab::approvals::session_has_pending(approvals, "s2"));
  EXPECT_FALSE(collab::approvals::session_has_open(approvals, "s2", false));
  EXPECT_TRUE(collab::approvals::session_has_open(approvals, "s2", true));
  EXPECT_TRUE(collab::approvals::session_has_unsettled(approvals, "s3"));
  EXPECT_TRUE(collab::approvals::pending_for_instance(approvals, "w1"));
  EXPECT_FALSE(collab::approvals::pending_for_instance(approvals, "w9"));
}

TEST(ApprovalQueries, AwaitsSettlement) {
  EXPECT_TRUE(collab::approvals::awaits_settlement(approval("a", Json::object())));
  EXPECT_FALSE(collab::approvals::awaits_settlement(approval("a", Json::object(), true)));
  EXPECT_TRUE(collab::approvals::awaits_settlement(approval("a", Json{{"response_delivery", "not_queued"}}, true)));
  EXPECT_FALSE(collab::approvals::awaits_settlement(approval("a", Json{{"automatic", true}})));
  EXPECT_TRUE(collab::approvals::awaits_settlement(approval("a", Json{{"automatic", true}, {"response_delivery", "reconcile"}})));
  EXPECT_FALSE(collab::approvals::awaits_settlement(approval("a", Json{{"resolved", true}})));
}

TEST(ApprovalPayload, ReadersKeepTheFirstValueFound) {
  const Json payload{{"request", {{"run_id", "r1"}, {"task_id", "t1"}, {"revision", 3}}},
                     {"expected_version", "+5"},
                     {"auto_deny_reason", "bad args"}};
  EXPECT_EQ(collab::approvals::approval_payload::request_run_id(std::nullopt, payload), "r1");
  EXPECT_EQ(collab::approvals::approval_payload::request_run_id("r0", payload), "r0");
  EXPECT_EQ(collab::approvals::approval_payload::request_task_id(std::nullopt, payload), "t1");
  EXPECT_EQ(collab::approvals::approval_payload::request_revision(std::nullopt, payload), 3u);
  EXPECT_EQ(collab::approvals::approval_payload::expected_version(std::nullopt, payload), 5u);
  EXPECT_EQ(collab::approvals::approval_payload::auto_deny_reason(std::nullopt, payload), "bad args");
  for (const Json& revision : {Json(-1), Json(1.5), Json("3")}) {
    EXPECT_EQ(collab::approvals::approval_payload::request_revision(std::nullopt,
                                                                    Json{{"request", {{"revision", revision}}}}),
              std::nullopt);
  }
  EXPECT_EQ(collab::approvals::approval_payload::expected_version(std::nullopt, Json{{"expected_version", "0"}}), 0u);
  for (const char* bad : {"", "+", "-1", "1a", "18446744073709551616"}) {
    EXPECT_EQ(collab::approvals::approval_payload::expected_version(std::nullopt, Json{{"expected_version", bad}}),
              std::nullopt)
        << bad;
  }
}

TEST(ApprovalQueries, VersionNumbersAndSmallTexts) {
  using collab::approvals::approval_queries::version_number;
  EXPECT_EQ(version_number(std::string("007")), 7u);  // unlike the records' canonical versions
  for (const char* bad : {"", "0", "+1", "-1", "1a", "9223372036854775807"}) {
    EXPECT_EQ(version_number(std::string(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(version_number(std::nullopt), std::nullopt);
  EXPECT_TRUE(collab::approvals::approval_queries::text_has_space_or_separator("a/b"));
  EXPECT_TRUE(collab::approvals::approval_queries::text_has_space_or_separator("a\xe3\x80\x80" "b"));
  EXPECT_FALSE(collab::approvals::approval_queries::text_has_space_or_separator("plain-name"));
  EXPECT_EQ(collab::approvals::approval_queries::retry_count_text(3), "3");
  EXPECT_EQ(collab::approvals::approval_queries::retry_count_text(std::nullopt), "次数未知");
  const std::vector<std::string> known = {"dpr", "width"};
  const std::vector<std::string> unknown = {"scale", "width"};
  EXPECT_EQ(collab::approvals::approval_queries::viewport_unknown_key(known), std::nullopt);
  EXPECT_EQ(collab::approvals::approval_queries::viewport_unknown_key(unknown), "scale");
}

TEST(SessionQueries, ActiveAttemptOf) {
  app::SessionRecord record{"s1", 3, {"p1", "w1", "codex", "1", "/state", "a1", std::nullopt}, "native",
                            {{"a1", app::session_attempt_kind::Creation{}, "1", app::SessionState::Active, {}, {}}}, {}};
  EXPECT_TRUE(collab::approvals::session::is_active_attempt_of(record, "p1", "w1", "a1"));
  EXPECT_FALSE(collab::approvals::session::is_active_attempt_of(record, "p1", "w2", "a1"));
  EXPECT_FALSE(collab::approvals::session::is_active_attempt_of(std::nullopt, "p1", "w1", "a1"));
  record.attempts[0].state = app::SessionState::Reconcile;
  EXPECT_FALSE(collab::approvals::session::is_active_attempt_of(record, "p1", "w1", "a1"));
}

}  // namespace
