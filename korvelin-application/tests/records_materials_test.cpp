#include "korvelin-application/materials.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {
namespace app = korvelin::application;
namespace domain = korvelin::domain;
namespace jt = korvelin::json::testing;
namespace ms = app::material_source;
using app::ApplicationError;
using app::MaterialDraft;
using app::MaterialRef;
using app::MaterialView;
using app::StoredMaterial;

MaterialView view() {
  return MaterialView{"m1", "2", "3", "Goal", "decision", {"a"}, "markdown", "", {"user", std::nullopt}, std::nullopt,
                      {{"m0", "1"}}, "1700000000000",
                      app::MaterialContentView{"text/markdown", "5", std::nullopt, std::nullopt, std::nullopt, "hello",
                                               "hello"},
                      std::nullopt};
}

constexpr std::string_view kViewText =
    R"({"material_id":"m1","version":"2","latest_version":"3","title":"Goal","category":"decision","tags":["a"],)"
    R"("kind":"markdown","change_note":"","author":{"role":"user","instance_id":null},"origin":null,)"
    R"("inputs":[{"material_id":"m0","version":"1"}],"created_at_ms":"1700000000000","content":{"media_type":"text/markdown",)"
    R"("byte_length":"5","file_name":null,"source_path":null,"external_url":null,"preview":"hello","text":"hello"}})";
const std::string kDigest(64, 'a');

TEST(StoredMaterialForm, WritesAndChecksTheDigest) {
  jt::expect_round_trip(StoredMaterial{view(), std::nullopt, std::nullopt},
                        R"({"view":)" + std::string(kViewText) + R"(,"snapshot_file":null})");
  MaterialView shared = view();
  shared.origin = app::MaterialOrigin{"t1", std::nullopt, 2};
  shared.shared_source = app::SharedMaterialSource{"pub", "p1", "c2", "Other", "m9", "4", std::nullopt};
  const std::string shared_text = korvelin::json::to_text(shared);
  EXPECT_NE(shared_text.find(R"("origin":{"task_id":"t1","run_id":null,"revision":2})"), std::string::npos);
  EXPECT_TRUE(shared_text.ends_with(R"("shared_source":{"publication_id":"pub","project_id":"p1","conversation_id":"c2",)"
                                    R"("conversation_name":"Other","material_id":"m9","version":"4","origin":null}})"));
  jt::expect_round_trip(StoredMaterial{shared, "snap/1.md", kDigest},
                        R"({"view":)" + shared_text + R"(,"snapshot_file":"snap/1.md","captured_digest":")" + kDigest + "\"}");
  const std::string head = R"({"view":)" + std::string(kViewText) + R"(,"snapshot_file":null,"captured_digest":)";
  jt::expect_reads<StoredMaterial>({{head + "null}", StoredMaterial{view(), std::nullopt, std::nullopt}}});
  jt::expect_refusals<StoredMaterial>({
      {head + "\"" + std::string(64, 'A') + "\"}", "invalid SHA-256 content digest"},
      {head + "\"" + std::string(63, 'a') + "\"}", "invalid SHA-256 content digest"},
  });
  jt::expect_refusals<MaterialRef>({{R"({"material_id":"m","version":"1","x":0})",
                                     "unknown field `x`, expected `material_id` or `version`"}});
  jt::expect_refusals<app::MaterialOrigin>({{R"({"task_id":"t","run_id":null,"revision":1,"note":""})",
                                             "unknown field `note`, expected one of `task_id`, `run_id`, `revision`"}});
}

TEST(ContentDigest, SixtyFourLowerCaseHexDigits) {
  EXPECT_EQ(app::materials::check_content_digest(kDigest).value(), kDigest);
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g')}) {
    EXPECT_EQ(app::materials::check_content_digest(bad).error(), "invalid SHA-256 content digest");
  }
}

TEST(ValidateIdList, CountIdsVersionsAndRepeats) {
  const auto numbered = [](std::size_t n) {
    std::vector<MaterialRef> refs;
    for (std::size_t k = 0; k < n; ++k) refs.push_back({"m" + std::to_string(k), "1"});
    return refs;
  };
  struct Row {
    const char* name;
    std::vector<MaterialRef> refs;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"empty", {}, true},
      {"100 entries", numbered(100), true},
      {"101 entries", numbered(101), false},
      {"512-byte id", {{std::string(512, 'm'), "1"}}, true},
      {"513-byte id", {{std::string(513, 'm'), "1"}}, false},
      {"inner space", {{"m 1", "1"}}, false},
      {"tab", {{"m\t1", "1"}}, false},
      {"largest version", {{"m", "9223372036854775806"}}, true},
      {"too large", {{"m", "9223372036854775807"}}, false},
      {"zero", {{"m", "0"}}, false},
      {"leading zero", {{"m", "01"}}, false},
      {"sign", {{"m", "+1"}}, false},
      {"empty version", {{"m", ""}}, false},
      {"two versions of one material", {{"m", "1"}, {"m", "2"}}, true},
      {"the same reference twice", {{"m", "1"}, {"m", "1"}}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(app::materials::validate_id_list(row.refs).has_value(), row.valid) << row.name;
  }
}

TEST(ValidateMaterialRequest, FieldsInOrder) {
  const MaterialDraft good{"Title", "notes", {}, "", std::nullopt, {}, ms::Markdown{""}};
  std::string chinese_200;
  for (int k = 0; k < 200; ++k) chinese_200 += "\xe7\xa0\x94";
  struct Row {
    const char* name;
    std::function<void(MaterialDraft&)> change;
    bool valid;
  };
  const Row rows[] = {
      {"minimal", [](auto&) {}, true},
      {"200 Chinese characters", [&](auto& d) { d.title = chinese_200; }, true},
      {"201 Chinese characters", [&](auto& d) { d.title = chinese_200 + "\xe7\xa0\x94"; }, false},
      {"800 ASCII letters", [](auto& d) { d.title = std::string(800, 't'); }, false},
      {"blank title", [](auto& d) { d.title = "   "; }, false},
      {"NUL in title", [](auto& d) { d.title = std::string("a\0b", 3); }, false},
      {"32 tags", [](auto& d) { for (int k = 0; k < 32; ++k) d.tags.push_back("t" + std::to_string(k)); }, true},
      {"33 tags", [](auto& d) { for (int k = 0; k < 33; ++k) d.tags.push_back("t" + std::to_string(k)); }, false},
      {"equal tags", [](auto& d) { d.tags = {"a", "a"}; }, false},
      {"tag of 161 bytes", [](auto& d) { d.tags = {std::string(161, 't')}; }, false},
      {"blank tag", [](auto& d) { d.tags = {" "}; }, false},
      {"blank change note", [](auto& d) { d.change_note = "  "; }, true},
      {"blank path", [](auto& d) { d.content = ms::WorkspaceFile{" "}; }, false},
      {"https link", [](auto& d) { d.content = ms::ExternalLink{"https://example.org/a"}; }, true},
      {"bare http prefix", [](auto& d) { d.content = ms::ExternalLink{"http://"}; }, true},
      {"upper-case prefix", [](auto& d) { d.content = ms::ExternalLink{"HTTPS://example.org"}; }, false},
      {"other scheme", [](auto& d) { d.content = ms::ExternalLink{"ftp://example.org"}; }, false},
      {"space in link", [](auto& d) { d.content = ms::ExternalLink{"https://example.org/a b"}; }, false},
      {"user information", [](auto& d) { d.content = ms::ExternalLink{"https://me@example.org"}; }, false},
      {"six bytes", [](auto& d) { d.content = ms::ExternalLink{"http:/"}; }, false},
      {"bad input reference", [](auto& d) { d.inputs = {{"m", "01"}}; }, false},
  };
  for (const Row& row : rows) {
    MaterialDraft draft = good;
    row.change(draft);
    const auto result = app::materials::validate_material_request(draft);
    EXPECT_EQ(result.has_value(), row.valid) << row.name;
  }
}

TEST(AuthorForCaller, ByRole) {
  EXPECT_EQ(app::materials::author_for_caller({"p", "u", domain::role::User{}}).value(),
            (app::MaterialAuthor{"user", std::nullopt}));
  EXPECT_EQ(korvelin::json::to_text(app::materials::author_for_caller({"p", "u", domain::role::User{}}).value()),
            R"({"role":"user","instance_id":null})");
  EXPECT_EQ(app::materials::author_for_caller({"p", "c", domain::role::Coordinator{"c1"}}).value(),
            (app::MaterialAuthor{"coordinator", "c1"}));
  EXPECT_EQ(app::materials::author_for_caller({"p", "w", domain::role::Instance{"w1"}}).value(),
            (app::MaterialAuthor{"executor", "w1"}));
  EXPECT_EQ(app::materials::author_for_caller({"p", "d", domain::role::Dispatcher{}}).error(), ApplicationError::Forbidden);
}

TEST(PdfEvidenceBox, ValidityAndEquality) {
  using Box = app::RawPdfEvidenceBbox;
  EXPECT_TRUE((Box{0, 0, 1, 1}.validate()));
  EXPECT_TRUE((Box{0.5, 0.5, 0.5, 0.5}.validate()));
  EXPECT_EQ((Box{0.5, 0.5, 0.6, 0.1}.validate().error()), "invalid PDF bbox: normalized coordinates out of bounds");
  EXPECT_EQ((Box{0.5, 0.5, 0, 0.1}.validate().error()), "invalid PDF bbox: normalized coordinates out of bounds");
  EXPECT_EQ((Box{0.5, 0.5, 1e-300, 0.1}.validate().error()), "invalid PDF bbox: normalized coordinates out of bounds");
  EXPECT_EQ((Box{std::nan(""), 0, 1, 1}.validate().error()), "invalid PDF bbox: coordinates must be finite");
  EXPECT_EQ((Box{0, std::numeric_limits<double>::infinity(), 1, 1}.validate().error()),
            "invalid PDF bbox: coordinates must be finite");
  EXPECT_EQ((Box{0.0, 0, 1, 1}), (Box{-0.0, 0, 1, 1}));
  EXPECT_EQ((Box{std::nan(""), 0, 1, 1}), (Box{-std::nan(""), 0, 1, 1}));
  EXPECT_NE((Box{0.1, 0, 1, 1}), (Box{0.2, 0, 1, 1}));
}

}  // namespace
