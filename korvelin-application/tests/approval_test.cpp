#include "korvelin-application/approval.hpp"

#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

#include <gtest/gtest.h>

namespace {
namespace json = korvelin::json;
namespace jt = korvelin::json::testing;
using korvelin::application::Approval;

json::Value parsed(std::string_view text) { return json::parse_value(text).value(); }

Approval minimal() { return Approval{"a1", std::nullopt, "i1", "dispatch", "s", nullptr, std::nullopt}; }

TEST(ApprovalForm, WritesEveryMemberAndReadsBack) {
  jt::expect_round_trip(minimal(), R"({"id":"a1","task_id":null,"instance_id":"i1","kind":"dispatch","summary":"s",)"
                                   R"("payload":null,"decision":null})");
  jt::expect_round_trip(
      Approval{"a2", "t1", "i1", "mcp_call", "", parsed(R"({"b":1.0,"a":1,"c":[-1,"x",{}]})"), true},
      R"({"id":"a2","task_id":"t1","instance_id":"i1","kind":"mcp_call","summary":"",)"
      R"("payload":{"a":1,"b":1.0,"c":[-1,"x",{}]},"decision":true})");
}

TEST(ApprovalForm, ReadsWhatTheStoreAndTheReadinessCheckHold) {
  Approval undecided = minimal();
  undecided.payload = parsed(R"({"automatic":true})");
  Approval denied = undecided;
  denied.decision = false;
  Approval native = minimal();
  native.kind = "codex.exec_approval";  // a kind the engine does not raise
  jt::expect_reads<Approval>({
      {R"({"id":"a1","instance_id":"i1","kind":"dispatch","summary":"s","payload":{"automatic":true}})", undecided},
      {R"({"id":"a1","instance_id":"i1","kind":"dispatch","summary":"s","payload":{"automatic":true},)"
       R"("decision":false,"task_id":null,"Decision":true,"extra":{"x":[1]}})",
       denied},  // undeclared members are skipped
      {R"({"id":"a1","instance_id":"i1","kind":"codex.exec_approval","summary":"s","payload":null})", native},
      {R"(["a1",null,"i1","dispatch","s",{"automatic":true},false])", denied},
  });
  // The reduced approval of the relocation readiness check.
  const auto reduced = json::from_value<Approval>(parsed(
      R"({"id":"a3","task_id":"t","instance_id":"i","kind":"plan","summary":"","decision":true,)"
      R"("payload":{"automatic":false,"fine_auto_pending":false,"response_delivery":"reconcile","resolved":true,)"
      R"("invalidated":false}})"));
  ASSERT_TRUE(reduced.has_value()) << reduced.error().text();
  EXPECT_EQ(reduced->summary, "");
  EXPECT_EQ(reduced->payload.size(), 5u);
  // Unknown members are not written back.
  EXPECT_EQ(json::to_text(json::from_text<Approval>(R"({"id":"a1","instance_id":"i1","kind":"dispatch",)"
                                                     R"("summary":"s","payload":null,"x":1})")
                              .value()),
            json::to_text(minimal()));
}

TEST(ApprovalForm, RefusesWithTheRecordsWords) {
  jt::expect_refusals<Approval>({
      {R"({"id":"a1","instance_id":"i1","kind":"dispatch","summary":"s"})", "missing field `payload`"},
      {R"({"instance_id":"i1","kind":"dispatch"})", "missing field `id`"},
      {R"({"id":"a1","instance_id":"i1","kind":"dispatch","summary":"s","payload":1,"decision":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"id":"a1","instance_id":"i1","kind":"dispatch","summary":"s","payload":1,"decision":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":null,"instance_id":"i1","kind":"dispatch","summary":"s","payload":1})",
       "invalid type: null, expected a string"},
      {R"({"id":"a1","instance_id":"i1","kind":"dispatch","summary":"s","payload":1,"task_id":7})",
       "invalid type: integer `7`, expected a string"},
      {R"(["a1",null,"i1","dispatch","s",null])", "invalid length 6, expected struct Approval with 7 elements"},
      {R"("a1")", R"(invalid type: string "a1", expected struct Approval)"},
  });
  jt::expect_refusals<Approval>(
      {{R"({"id":"a1","instance_id":"i1","kind":"dispatch","kind":"plan","summary":"s","payload":1})",
        "duplicate field `kind`"}},
      jt::text_only);
}

TEST(ApprovalForm, EqualityTellsNumberKindsApart) {
  struct Case {
    std::string_view payload_a, payload_b;
    std::optional<bool> decision_b;
    bool equal;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})", std::nullopt, true},  // member order is no matter
      {R"({"a":1})", R"({"a":1.0})", std::nullopt, false},                                 // 1 and 1.0 differ
      {R"({"a":1})", R"({"a":2})", std::nullopt, false},
      {R"([1,2])", R"([2,1])", std::nullopt, false},
      {R"(null)", R"(null)", false, false},  // none against false
  };
  for (const Case& c : cases) {
    Approval a = minimal();
    Approval b = minimal();
    a.payload = parsed(c.payload_a);
    b.payload = parsed(c.payload_b);
    b.decision = c.decision_b;
    EXPECT_EQ(a == b, c.equal) << c.payload_a << " against " << c.payload_b;
  }
}

}  // namespace
