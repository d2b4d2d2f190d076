// The stored references of a message: what it cites and how its text is measured.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/assignment_source.hpp"
#include "korvelin-collaboration/lab_state/current_input.hpp"
#include "korvelin-collaboration/lab_state/message_references.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ message references

material_evidence::MaterialEvidenceRef evidence() {
  return material_evidence::MaterialEvidenceRef{material_evidence::MaterialEvidenceOwner{"p", "c"},
                                                application::MaterialRef{"mat-1", "2"}, std::string(64, 'a'),
                                                material_evidence::MaterialIntegrityOrigin::captured_file,
                                                material_evidence::evidence_location::TextSpan{"0", "12"}};
}
const std::string evidence_text = R"({"owner":{"project_id":"p","conversation_id":"c"},)"
                                  R"("material":{"material_id":"mat-1","version":"2"},"content_digest":")" +
                                  std::string(64, 'a') +
                                  R"(","integrity_origin":"captured_file",)"
                                  R"("location":{"kind":"text_span","start_byte":"0","end_byte":"12"}})";

TEST(MessageReferencesRow, WritesOnlyTheListsThatHoldSomething) {
  expect_round_trip(lab_state::MessageReferences{}, "{}");
  expect_round_trip(lab_state::MessageReferences{{}, {}, {lab_state::MemberMention{"w1", "审阅者 \"A\"\n"}}, {}},
                    R"({"member_refs":[{"instance_id":"w1","label":"审阅者 \"A\"\n"}]})");
  lab_state::MessageReferences all{
      {evidence()},
      {lab_state::resource_proposal::Library{application::ToolResourceKind::skill, "lint", "res-1", "3"},
       lab_state::resource_proposal::NativeObservation{application::ToolResourceKind::mcp, "fs", "p", "c", "t", "r",
                                                       "a", "codex"}},
      {lab_state::MemberMention{"w1", "Ann"}},
      {lab_state::WorkspaceFileReference{"src/a.cpp", std::nullopt, std::nullopt},
       lab_state::WorkspaceFileReference{"src/b.cpp", 4, 12}}};
  const std::string all_text =
      R"({"evidence_refs":[)" + evidence_text +
      R"(],"resource_refs":[{"source":"library","kind":"skill","name":"lint","resource_id":"res-1","version":"3"},)"
      R"({"source":"native_observation","kind":"mcp","name":"fs","project_id":"p","conversation_id":"c",)"
      R"("task_id":"t","run_id":"r","attempt_id":"a","runtime":"codex"}],)"
      R"("member_refs":[{"instance_id":"w1","label":"Ann"}],)"
      R"("file_refs":[{"path":"src/a.cpp"},{"path":"src/b.cpp","line":4,"end_line":12}]})";
  expect_round_trip(all, all_text);
  expect_round_trip(lab_state::ResolvedMessageReferences{all, {"quoted\ttext"}},
                    R"({"references":)" + all_text + R"(,"excerpts":["quoted\ttext"]})");
  expect_round_trip(lab_state::ResolvedMessageReferences{}, R"({"references":{},"excerpts":[]})");
}

TEST(MessageReferencesRow, ReadsLenientForms) {
  const lab_state::WorkspaceFileReference bare{"a", std::nullopt, std::nullopt};
  expect_reads<lab_state::MessageReferences>({
      {R"({"file_refs":[{"path":"a","line":null,"end_line":null}]})", lab_state::MessageReferences{{}, {}, {}, {bare}}},
      {R"({"evidence_refs":[],"resource_refs":[],"member_refs":[],"file_refs":[]})", lab_state::MessageReferences{}},
      {R"([[],[{"name":"n","version":"1","source":"library","kind":"mcp","resource_id":"x"}]])",
       lab_state::MessageReferences{
           {}, {lab_state::resource_proposal::Library{application::ToolResourceKind::mcp, "n", "x", "1"}}, {}, {}}},
      {R"({"file_refs":[{"path":"a","line":0}]})", lab_state::MessageReferences{{}, {}, {}, {{"a", 0u, std::nullopt}}}},
  });
}

TEST(MessageReferencesRow, RefusesUnknownAndMalformedMembers) {
  expect_refusals<lab_state::MessageReferences>({
      {R"({"notes":[]})",
       "unknown field `notes`, expected one of `evidence_refs`, `resource_refs`, `member_refs`, `file_refs`"},
      {R"({"member_refs":null})", "invalid type: null, expected a sequence"},
      {R"({"file_refs":[{"path":"a","column":1}]})",
       "unknown field `column`, expected one of `path`, `line`, `end_line`"},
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
  expect_refusals<lab_state::ResolvedMessageReferences>({
      {R"({"references":{}})", "missing field `excerpts`"},
      {R"({"references":{},"excerpts":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"references":{},"excerpts":[],"note":1})",
       "unknown field `note`, expected `references` or `excerpts`"},
  });
}

TEST(MessageReferencesRow, MeasuresTheWrittenText) {
  // {"member_refs":[{"instance_id":"w","label":"…"}]} is 48 bytes around the label.
  const auto with_label = [](std::size_t bytes) {
    return lab_state::MessageReferences{{}, {}, {lab_state::MemberMention{"w", std::string(bytes, 'x')}}, {}};
  };
  const std::size_t frame = lab_state::MessageReferences::measure(with_label(0));
  EXPECT_EQ(frame, 48u);
  EXPECT_EQ(lab_state::MessageReferences::measure(with_label(lab_state::max_message_references_bytes - frame)),
            lab_state::max_message_references_bytes);
  EXPECT_GT(lab_state::MessageReferences::measure(with_label(lab_state::max_message_references_bytes - frame + 1)),
            lab_state::max_message_references_bytes);
  // An escaped character counts as written, not as held.
  EXPECT_EQ(lab_state::MessageReferences::measure(with_label(1)) + 1,
            lab_state::MessageReferences::measure(
                lab_state::MessageReferences{{}, {}, {lab_state::MemberMention{"w", "\n"}}, {}}));
}

}  // namespace
}  // namespace korvelin::collab
