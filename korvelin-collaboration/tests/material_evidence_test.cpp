#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/material_evidence/material_evidence.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

const std::string digest(64, 'a');
const std::string other_digest(64, '0');

material_evidence::MaterialEvidenceRef text_reference() {
  return material_evidence::MaterialEvidenceRef{{"p", "c"},
                             {"mat-1", "2"},
                             digest,
                             material_evidence::MaterialIntegrityOrigin::authoritative_inline_record,
                             material_evidence::evidence_location::TextSpan{"0", "120"}};
}

const std::string text_reference_json =
    R"({"owner":{"project_id":"p","conversation_id":"c"},"material":{"material_id":"mat-1","version":"2"},)"
    R"("content_digest":")" + std::string(64, 'a') +
    R"(","integrity_origin":"authoritative_inline_record","location":{"kind":"text_span","start_byte":"0",)"
    R"("end_byte":"120"}})";

TEST(MaterialEvidenceRefForm, WritesInOrderAndAsSortedValue) {
  expect_round_trip(text_reference(), text_reference_json);
  EXPECT_EQ(json::dump(json::to_value(text_reference())).substr(0, 18), R"({"content_digest":)");
  material_evidence::MaterialEvidenceRef pdf = text_reference();
  pdf.integrity_origin = material_evidence::MaterialIntegrityOrigin::captured_file;
  pdf.location = material_evidence::evidence_location::PdfPageText{
      3, "x-1.0", "korvelin-pdf-v1-strict", other_digest, "007", "9", material_evidence::PdfEvidenceBbox{0, 0, 1, 1}};
  const std::string pdf_json =
      R"({"owner":{"project_id":"p","conversation_id":"c"},"material":{"material_id":"mat-1","version":"2"},)"
      R"("content_digest":")" + digest +
      R"(","integrity_origin":"captured_file","location":{"kind":"pdf_page_text","page":3,"extractor_id":"x-1.0",)"
      R"("configuration_id":"korvelin-pdf-v1-strict","text_digest":")" + other_digest +
      R"(","start_byte":"007","end_byte":"9","bbox":{"x":0.0,"y":0.0,"width":1.0,"height":1.0}}})";
  expect_round_trip(pdf, pdf_json);
}

TEST(MaterialEvidenceRefForm, Refusals) {
  const std::string head = R"({"owner":{"project_id":"p","conversation_id":"c"},)"
                           R"("material":{"material_id":"m","version":"1"},"integrity_origin":"captured_file",)";
  const std::string span = R"("location":{"kind":"text_span","start_byte":"0","end_byte":"1"})";
  const std::string pdf_head = R"("location":{"kind":"pdf_page_text","page":1,"extractor_id":"e",)"
                               R"("configuration_id":"c","start_byte":"0","end_byte":"1",)";
  for (const auto& [input, message] : std::initializer_list<std::pair<std::string, std::string_view>>{
           {head + R"("content_digest":")" + std::string(63, 'a') + "\"," + span + "}", "invalid SHA-256 content digest"},
           {head + R"("content_digest":")" + std::string(63, 'a') + "A\"," + span + "}", "invalid SHA-256 content digest"},
           {head + R"("content_digest":")" + std::string(63, 'a') + "g\"," + span + "}", "invalid SHA-256 content digest"},
           {head + R"("content_digest":5,)" + span + "}", "invalid type: integer `5`, expected a string"},
           {head + R"("content_digest":")" + digest + "\"," + span + R"(,"evidence_id":null})",
            "unknown field `evidence_id`, expected one of `owner`, `material`, `content_digest`, `integrity_origin`, "
            "`location`"},
           {head + R"("content_digest":")" + digest + R"("})", "missing field `location`"},
           {R"({"content_digest":")" + digest + R"("})", "missing field `owner`"},
           {head + R"("content_digest":")" + digest + R"(","location":{"kind":"text_span","start_byte":0,"end_byte":"1"}})",
            "invalid type: integer `0`, expected a string"},
           {head + R"("content_digest":")" + digest +
                R"(","location":{"kind":"text_span","start_byte":"0","end_byte":"1","page":1}})",
            "unknown field `page`, expected `start_byte` or `end_byte`"},
           {head + R"("content_digest":")" + digest + R"(",)" + pdf_head + R"("text_digest":")" + std::string(64, 'A') +
                R"("}})",
            "invalid SHA-256 content digest"},
           {head + R"("content_digest":")" + digest + R"(",)" + pdf_head + R"("text_digest":")" + digest +
                R"(","bbox":{"x":1,"y":0,"width":0.1,"height":0.1}}})",
            "invalid PDF bbox: normalized coordinates out of bounds"},
           {head + R"("content_digest":")" + digest + R"(",)" + pdf_head + R"("text_digest":")" + digest +
                R"(","bbox":{"x":0.5,"y":0,"width":1e-20,"height":0.1}}})",
            "invalid PDF bbox: normalized coordinates out of bounds"},
           {head + R"("content_digest":")" + digest + R"(",)" + pdf_head + R"("text_digest":")" + digest +
                R"(","bbox":{"x":0,"y":0,"width":1}}})",
            "missing field `height`"},
           {R"({"owner":["p"]})", "invalid length 1, expected struct MaterialEvidenceOwner with 2 elements"},
       }) {
    const auto got = json::from_text<material_evidence::MaterialEvidenceRef>(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().message, message) << input;
  }
  expect_refusals<material_evidence::MaterialIntegrityOrigin>({
      {R"("Captured_file")", "unknown variant `Captured_file`, expected `captured_file` or `authoritative_inline_record`"},
  });
  expect_reads<material_evidence::MaterialIntegrityOrigin>(
      {{R"({"captured_file":null})", material_evidence::MaterialIntegrityOrigin::captured_file}});
}

TEST(PdfEvidenceBboxForm, NegativeZeroIsHeldAsZero) {
  const auto box = json::from_text<material_evidence::PdfEvidenceBbox>(R"({"x":-0.0,"y":0,"width":0.5,"height":0.25})");
  ASSERT_TRUE(box.has_value()) << box.error().text();
  EXPECT_EQ(json::to_text(*box), R"({"x":0.0,"y":0.0,"width":0.5,"height":0.25})");
}

material_evidence::MaterialEvidenceFact outside_task() {
  material_evidence::MaterialEvidenceFact fact;
  fact.evidence_id = "call-1";
  fact.owner = {"p", "c"};
  fact.session_id = "s";
  fact.attempt_id = "a";
  fact.turn_id = "t";
  fact.instance_id = "i";
  fact.role = lab_state::MessageRole::side_question;
  fact.reference = text_reference();
  fact.request_digest = digest;
  fact.result_digest = other_digest;
  fact.prepared_at_ms = "1700000000000";
  return fact;
}

const std::string fact_json = R"({"evidence_id":"call-1","owner":{"project_id":"p","conversation_id":"c"},)"
                              R"("session_id":"s","attempt_id":"a","turn_id":"t","instance_id":"i",)"
                              R"("role":"side_question","task_id":null,"run_id":null,"revision":null,"reference":)" +
                              text_reference_json + R"(,"request_digest":")" + std::string(64, 'a') +
                              R"(","result_digest":")" + std::string(64, '0') +
                              R"(","prepared_at_ms":"1700000000000","status":"result_prepared","transport":"unknown"})";

TEST(MaterialEvidenceFactForm, WritesEveryMemberWithTheTimeAsText) {
  expect_round_trip(outside_task(), fact_json);
  material_evidence::MaterialEvidenceFact in_run = outside_task();
  in_run.task_id = "task";
  in_run.run_id = "run";
  in_run.revision = 4294967295u;
  const std::string text = json::to_text(in_run);
  EXPECT_NE(text.find(R"("task_id":"task","run_id":"run","revision":4294967295,)"), std::string::npos);
}

TEST(MaterialEvidenceFactForm, ReadsAndRefuses) {
  const auto replace = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const std::string& input :
       {replace(fact_json, R"("task_id":null,"run_id":null,"revision":null,)", R"("note":{"a":[1]},)"),
        replace(fact_json, R"("status":"result_prepared")", R"("status":{"result_prepared":null})")}) {
    const auto got = json::from_text<material_evidence::MaterialEvidenceFact>(input);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, outside_task());
  }
  for (const auto& [input, message] : std::initializer_list<std::pair<std::string, std::string_view>>{
           {replace(fact_json, R"("status":"result_prepared")", R"("status":"prepared")"),
            "unknown variant `prepared`, expected `result_prepared`"},
           {replace(fact_json, R"("transport":"unknown")", R"("transport":"stdio")"),
            "unknown variant `stdio`, expected `unknown`"},
           {replace(fact_json, R"("role":"side_question")", R"("role":"Executor")"),
            "unknown variant `Executor`, expected one of `user`, `coordinator`, `executor`, `lab`, `side_question`"},
           {replace(fact_json, R"("revision":null)", R"("revision":4294967296)"),
            "invalid value: integer `4294967296`, expected u32"},
           {replace(fact_json, R"("revision":null)", R"("revision":1.5)"), "invalid type: floating point `1.5`, expected u32"},
           {replace(fact_json, R"("request_digest":")" + digest, R"("request_digest":")" + std::string(64, 'A')),
            "invalid SHA-256 content digest"},
           {replace(fact_json, R"("evidence_id":"call-1",)", R"("evidence_id":"call-1","evidence_id":"x",)"),
            "duplicate field `evidence_id`"},
           {replace(fact_json, R"("prepared_at_ms":"1700000000000")", R"("prepared_at_ms":1700000000000)"),
            "invalid type: integer `1700000000000`, expected a string"},
       }) {
    const auto got = json::from_text<material_evidence::MaterialEvidenceFact>(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().message, message) << input;
  }
}

}  // namespace
}  // namespace korvelin::collab
