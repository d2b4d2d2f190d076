// The progress record of a rule exception's delivery.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "korvelin-collaboration/rule_enforcement/rule_exception_delivery.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using rule_enforcement::RuleExceptionDelivery;

constexpr const char* decision_id = "rule-decision-0123456789abcdef0123456789abcdef";
constexpr const char* resolved_id = "rule-resolved-0123456789abcdef0123456789abcdef";

TEST(RuleExceptionDeliveryRecord, WritesMessageFinishAndResultWithNoneAsNull) {
  expect_round_trip(RuleExceptionDelivery{"m", "f", std::nullopt}, R"({"message":"m","finish":"f","result":null})");
  expect_round_trip(RuleExceptionDelivery{decision_id, resolved_id, json::Value{{"task_id", "t-1"}, {"version", 2}}},
                    std::string(R"({"message":")") + decision_id + R"(","finish":")" + resolved_id +
                        R"(","result":{"task_id":"t-1","version":2}})");
  expect_round_trip(RuleExceptionDelivery{"m", "f", json::Value(false)},
                    R"({"message":"m","finish":"f","result":false})");
}

TEST(RuleExceptionDeliveryRecord, ReadsWithoutResultAndPassesOverOtherMembers) {
  expect_reads<RuleExceptionDelivery>({
      {R"({"message":"m","finish":"f"})", {"m", "f", std::nullopt}},
      {R"({"finish":"f","added":[1],"message":"m"})", {"m", "f", std::nullopt}},
      {R"(["m","f"])", {"m", "f", std::nullopt}},
      {R"(["m","f",[1,"x"]])", {"m", "f", json::Value::array({1, "x"})}},
  });
  expect_refusals<RuleExceptionDelivery>({
      {R"({"finish":"f"})", "missing field `message`"},
      {R"({"message":"m","result":1})", "missing field `finish`"},
      {R"({"message":null,"finish":"f"})", "invalid type: null, expected a string"},
      {R"(["m"])", "invalid length 1, expected struct RuleExceptionDelivery with 3 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab
