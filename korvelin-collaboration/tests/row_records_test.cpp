// The row records of the conversation and project databases: each written
// text is compared byte for byte, read back, and its lenient and refused
// forms checked where the record's table could be wrong.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/message_references.hpp"
#include "korvelin-collaboration/usage_reservation.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

vocab::UsdAmount usd(std::string_view text) { return vocab::UsdAmount::parse(text).value(); }

FrozenUsagePrice frozen_price() {
  return FrozenUsagePrice{UsagePriceSource::user, 4,
                          UsagePriceKey{"w", vocab::AgentRuntime::codex(), "gpt-5", std::nullopt},
                          UsageTokenPrices{usd("1.5"), usd("2"), usd("0"), usd("0.000000001")}};
}
const std::string frozen_price_text =
    R"({"source":"user","pricing_version":4,"key":{"instance_id":"w","runtime":"codex","model_id":"gpt-5",)"
    R"("channel_id":null},"prices":{"input_usd_per_million":"1.5","output_usd_per_million":"2",)"
    R"("cache_read_usd_per_million":"0","cache_write_usd_per_million":"0.000000001"}})";

// ------------------------------------------------------------ usage pricing rows

TEST(FrozenRunUsagePriceRow, WritesEveryMemberWithNullsAndSkipsUnknown) {
  FrozenRunUsagePrice unpriced{"task-1", "run-1", "w", std::nullopt, std::nullopt, std::nullopt, 7, std::nullopt};
  expect_round_trip(unpriced, R"({"task_id":"task-1","run_id":"run-1","instance_id":"w","runtime":null,)"
                              R"("model_id":null,"channel_id":null,"pricing_version":7,"price_ref":null})");
  FrozenRunUsagePrice priced{"task-1", "run-1", "w", vocab::AgentRuntime::claude(), "opus", "ch", 4, frozen_price()};
  expect_round_trip(priced, R"({"task_id":"task-1","run_id":"run-1","instance_id":"w","runtime":"claude",)"
                            R"("model_id":"opus","channel_id":"ch","pricing_version":4,"price_ref":)" +
                                frozen_price_text + "}");
  expect_reads<FrozenRunUsagePrice>({
      {R"({"pricing_version":7,"instance_id":"w","run_id":"run-1","task_id":"task-1","note":[1,{}]})", unpriced},
      {R"({"task_id":"task-1","run_id":"run-1","instance_id":"w","pricing_version":18446744073709551615})",
       FrozenRunUsagePrice{"task-1", "run-1", "w", std::nullopt, std::nullopt, std::nullopt, 18446744073709551615u,
                           std::nullopt}},
  });
  expect_refusals<FrozenRunUsagePrice>({
      {R"({"task_id":"t","run_id":"r","instance_id":"w","runtime":"Codex","pricing_version":1})",
       "invalid agent runtime"},
      {R"({"task_id":"t","run_id":"r","instance_id":"w","pricing_version":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"task_id":"t","run_id":"r","instance_id":"w","pricing_version":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"task_id":"t","run_id":"r","instance_id":"w"})", "missing field `pricing_version`"},
      {R"(["t","r","w",null,null,null,1])", "invalid length 7, expected struct FrozenRunUsagePrice with 8 elements"},
  });
}

CostReservation reservation() {
  CostReservation r;
  r.turn_id = "turn-1";
  r.instance_id = "w";
  r.runtime = vocab::AgentRuntime::codex();
  r.model_id = "gpt-5";
  r.pricing_version = 4;
  r.amount_usd = usd("1.5");
  return r;
}

TEST(CostReservationRow, WritesAllThirteenMembers) {
  expect_round_trip(reservation(),
                    R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,)"
                    R"("pricing_version":4,"amount_usd":"1.5","state":"held","price_ref":null,"rule_ref":null,)"
                    R"("settlement_source":null,"release_reason":null,"model_mismatch":false})");
  CostReservation released = reservation();
  released.state = CostReservationState::released;
  released.price_ref = frozen_price();
  released.rule_ref = application::DispatchRuleRef{"rule-1", "3"};
  released.release_reason = CostReleaseReason::native_refused;
  released.model_mismatch = true;
  expect_round_trip(released,
                    R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,)"
                    R"("pricing_version":4,"amount_usd":"1.5","state":"released","price_ref":)" +
                        frozen_price_text +
                        R"(,"rule_ref":{"rule_id":"rule-1","version":"3"},"settlement_source":null,)"
                        R"("release_reason":"native_refused","model_mismatch":true})");
  CostReservation settled = reservation();
  settled.state = CostReservationState::settled;
  settled.settlement_source = CostSettlementSource::estimated;
  settled.amount_usd = usd("0.000000001");
  expect_round_trip(settled,
                    R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,)"
                    R"("pricing_version":4,"amount_usd":"0.000000001","state":"settled","price_ref":null,)"
                    R"("rule_ref":null,"settlement_source":"estimated","release_reason":null,"model_mismatch":false})");
}

TEST(CostReservationRow, ReadsOlderAndLenientForms) {
  const std::string nine = R"(["turn-1","w","codex","gpt-5",null,4,"1.50","held",null])";
  expect_reads<CostReservation>({
      // The last four members absent: none, none, none and false.
      {R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","pricing_version":4,)"
       R"("amount_usd":"1.50","state":{"held":null},"extra":true})",
       reservation()},
      {nine, reservation()},
  });
  CostReservation whole = reservation();
  whole.amount_usd = usd("7");
  expect_reads<CostReservation>({{R"(["turn-1","w","codex","gpt-5",null,4,"7","held",null,null,null,null,false])", whole}});
}

TEST(CostReservationRow, RefusesBrokenRecords) {
  const auto with = [](std::string_view amount, std::string_view state = R"("held")") {
    return R"({"turn_id":"t","instance_id":"w","pricing_version":1,"amount_usd":)" + std::string(amount) +
           R"(,"state":)" + std::string(state) + R"(,"price_ref":null})";
  };
  const std::string usd_error = "expected USD decimal with at most 9 fractional digits";
  expect_refusals<CostReservation>({
      {with(R"("0.0000000001")"), usd_error},
      {with(R"("-1")"), usd_error},
      {with(R"("1e3")"), usd_error},
      {with(R"("1.")"), usd_error},
      {with(R"("")"), usd_error},
      {with("1"), "invalid type: integer `1`, expected a string"},
      {with(R"("1")", R"("Held")"), "unknown variant `Held`, expected one of `held`, `settled`, `released`"},
      {with(R"("1")", R"("held")").replace(1, 0, R"("settlement_source":"native_refused",)"),
       "unknown variant `native_refused`, expected one of `native`, `estimated`, `unknown`"},
      {R"(["turn-1","w","codex","gpt-5",null,4,"1","held"])",
       "invalid length 8, expected struct CostReservation with 13 elements"},
  });
}

// ------------------------------------------------------------ message references

MaterialEvidenceRef evidence() {
  return MaterialEvidenceRef{MaterialEvidenceOwner{"p", "c"}, application::MaterialRef{"mat-1", "2"},
                             std::string(64, 'a'), MaterialIntegrityOrigin::captured_file,
                             evidence_location::TextSpan{"0", "12"}};
}
const std::string evidence_text = R"({"owner":{"project_id":"p","conversation_id":"c"},)"
                                  R"("material":{"material_id":"mat-1","version":"2"},"content_digest":")" +
                                  std::string(64, 'a') +
                                  R"(","integrity_origin":"captured_file",)"
                                  R"("location":{"kind":"text_span","start_byte":"0","end_byte":"12"}})";

TEST(MessageReferencesRow, WritesOnlyTheListsThatHoldSomething) {
  expect_round_trip(MessageReferences{}, "{}");
  expect_round_trip(MessageReferences{{}, {}, {MemberMention{"w1", "审阅者 \"A\"\n"}}, {}},
                    R"({"member_refs":[{"instance_id":"w1","label":"审阅者 \"A\"\n"}]})");
  MessageReferences all{
      {evidence()},
      {resource_proposal::Library{application::ToolResourceKind::skill, "lint", "res-1", "3"},
       resource_proposal::NativeObservation{application::ToolResourceKind::mcp, "fs", "p", "c", "t", "r", "a",
                                            "codex"}},
      {MemberMention{"w1", "Ann"}},
      {WorkspaceFileReference{"src/a.cpp", std::nullopt, std::nullopt},
       WorkspaceFileReference{"src/b.cpp", 4, 12}}};
  const std::string all_text =
      R"({"evidence_refs":[)" + evidence_text +
      R"(],"resource_refs":[{"source":"library","kind":"skill","name":"lint","resource_id":"res-1","version":"3"},)"
      R"({"source":"native_observation","kind":"mcp","name":"fs","project_id":"p","conversation_id":"c",)"
      R"("task_id":"t","run_id":"r","attempt_id":"a","runtime":"codex"}],)"
      R"("member_refs":[{"instance_id":"w1","label":"Ann"}],)"
      R"("file_refs":[{"path":"src/a.cpp"},{"path":"src/b.cpp","line":4,"end_line":12}]})";
  expect_round_trip(all, all_text);
  expect_round_trip(ResolvedMessageReferences{all, {"quoted\ttext"}},
                    R"({"references":)" + all_text + R"(,"excerpts":["quoted\ttext"]})");
  expect_round_trip(ResolvedMessageReferences{}, R"({"references":{},"excerpts":[]})");
}

TEST(MessageReferencesRow, ReadsLenientForms) {
  const WorkspaceFileReference bare{"a", std::nullopt, std::nullopt};
  expect_reads<MessageReferences>({
      {R"({"file_refs":[{"path":"a","line":null,"end_line":null}]})", MessageReferences{{}, {}, {}, {bare}}},
      {R"({"evidence_refs":[],"resource_refs":[],"member_refs":[],"file_refs":[]})", MessageReferences{}},
      {R"([[],[{"name":"n","version":"1","source":"library","kind":"mcp","resource_id":"x"}]])",
       MessageReferences{
           {}, {resource_proposal::Library{application::ToolResourceKind::mcp, "n", "x", "1"}}, {}, {}}},
      {R"({"file_refs":[{"path":"a","line":0}]})", MessageReferences{{}, {}, {}, {{"a", 0u, std::nullopt}}}},
  });
}

TEST(MessageReferencesRow, RefusesUnknownAndMalformedMembers) {
  expect_refusals<MessageReferences>({
      {R"({"notes":[]})",
       "unknown field `notes`, expected one of `evidence_refs`, `resource_refs`, `member_refs`, `file_refs`"},
      {R"({"member_refs":null})", "invalid type: null, expected a sequence"},
      {R"({"file_refs":[{"path":"a","column":1}]})", "unknown field `column`, expected one of `path`, `line`, `end_line`"},
      {R"({"file_refs":[{"line":1}]})", "missing field `path`"},
      {R"({"file_refs":[{"path":"a","line":4294967296}]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"file_refs":[{"path":"a","line":3.0}]})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"member_refs":[{"instance_id":"w"}]})", "missing field `label`"},
      {R"({"resource_refs":[{"source":"Library","kind":"mcp","name":"n","resource_id":"x","version":"1"}]})",
       "unknown variant `Library`, expected `library` or `native_observation`"},
      {R"({"resource_refs":[{"source":"library","kind":"mcp","name":"n","version":"1"}]})",
       "missing field `resource_id`"},
      {R"({"resource_refs":[{"source":true}]})", "invalid type: boolean `true`, expected variant identifier"},
  });
  expect_refusals<ResolvedMessageReferences>({
      {R"({"references":{}})", "missing field `excerpts`"},
      {R"({"references":{},"excerpts":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"references":{},"excerpts":[],"note":1})",
       "unknown field `note`, expected `references` or `excerpts`"},
  });
}

TEST(MessageReferencesRow, MeasuresTheWrittenText) {
  // {"member_refs":[{"instance_id":"w","label":"…"}]} is 48 bytes around the label.
  const auto with_label = [](std::size_t bytes) {
    return MessageReferences{{}, {}, {MemberMention{"w", std::string(bytes, 'x')}}, {}};
  };
  const std::size_t frame = MessageReferences::measure(with_label(0));
  EXPECT_EQ(frame, 48u);
  EXPECT_EQ(MessageReferences::measure(with_label(max_message_references_bytes - frame)),
            max_message_references_bytes);
  EXPECT_GT(MessageReferences::measure(with_label(max_message_references_bytes - frame + 1)),
            max_message_references_bytes);
  // An escaped character counts as written, not as held.
  EXPECT_EQ(MessageReferences::measure(with_label(1)) + 1,
            MessageReferences::measure(MessageReferences{{}, {}, {MemberMention{"w", "\n"}}, {}}));
}

}  // namespace
}  // namespace korvelin::collab
