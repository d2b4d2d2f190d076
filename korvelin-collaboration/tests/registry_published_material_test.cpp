// Published material versions as the registry keeps them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "korvelin-collaboration/registry/published_material.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ publications

application::MaterialView view(std::string kind) {
  application::MaterialView v;
  v.material_id = "mat-1";
  v.version = "2";
  v.latest_version = "3";
  v.title = "Plan \"B\"";
  v.category = "notes";
  v.tags = {"a"};
  v.kind = std::move(kind);
  v.change_note = "first\nsecond";
  v.author = application::MaterialAuthor{"user", std::nullopt};
  v.created_at_ms = "1700000000000";
  v.content.media_type = "text/markdown";
  v.content.byte_length = "4";
  v.content.preview = "text";
  return v;
}
std::string view_text(std::string_view kind) {
  return R"({"material_id":"mat-1","version":"2","latest_version":"3","title":"Plan \"B\"","category":"notes",)"
         R"("tags":["a"],"kind":")" +
         std::string(kind) +
         R"(","change_note":"first\nsecond","author":{"role":"user","instance_id":null},"origin":null,)"
         R"("inputs":[],"created_at_ms":"1700000000000","content":{"media_type":"text/markdown",)"
         R"("byte_length":"4","file_name":null,"source_path":null,"external_url":null,"preview":"text",)"
         R"("text":null}})";
}
registry::PublishedMaterial publication(std::string kind) {
  return registry::PublishedMaterial{"publication-1", "proj-1",        "conv-1",
                                     "会话 \"一\"",   "1700000000001", view(std::move(kind))};
}
std::string publication_members(std::string_view kind) {
  return R"("publication_id":"publication-1","project_id":"proj-1","source_conversation_id":"conv-1",)"
         R"("source_conversation_name":"会话 \"一\"","published_at_ms":"1700000000001","material":)" +
         view_text(kind);
}
const std::string digest(64, 'a');

TEST(PublishedMaterialRow, WritesTheDigestLastAndOnlyWhenThere) {
  const std::string markdown = "{" + publication_members("markdown") + "}";
  const std::string file = "{" + publication_members("workspace_file") + R"(,"captured_digest":")" + digest + R"("})";
  expect_round_trip(registry::StoredPublication{publication("markdown"), std::nullopt}, markdown);
  expect_round_trip(registry::StoredPublication{publication("workspace_file"), digest}, file);
  // The answer form: exactly the six members, even for a workspace file.
  expect_round_trip(publication("workspace_file"), "{" + publication_members("workspace_file") + "}");
  EXPECT_EQ(json::to_text(publication("markdown")).find('\n'), std::string::npos);

  expect_reads<registry::StoredPublication>({
      {R"({"captured_digest":")" + digest + R"(",)" + publication_members("workspace_file") + "}",
       registry::StoredPublication{publication("workspace_file"), digest}},
      {"{" + publication_members("markdown") + R"(,"captured_digest":null,"note":[1,{"x":2}]})",
       registry::StoredPublication{publication("markdown"), std::nullopt}},
  });
}

TEST(PublishedMaterialRow, RefusesBrokenRecords) {
  const std::string members = publication_members("workspace_file");
  const auto with_digest = [&](std::string_view value) {
    return "{" + members + R"(,"captured_digest":)" + std::string(value) + "}";
  };
  expect_refusals<registry::StoredPublication>({
      {with_digest(R"(")" + std::string(63, 'a') + "A" + R"(")"), "invalid SHA-256 content digest"},
      {with_digest(R"(")" + std::string(63, 'a') + R"(")"), "invalid SHA-256 content digest"},
      {with_digest(R"(")" + std::string(65, 'a') + R"(")"), "invalid SHA-256 content digest"},
      {with_digest("5"), "invalid type: integer `5`, expected a string"},
      {R"({"publication_id":"p","project_id":"j","source_conversation_id":"c","source_conversation_name":"n",)"
       R"("published_at_ms":17,"material":)" +
           view_text("markdown") + "}",
       "invalid type: integer `17`, expected a string"},
      {R"({"publication_id":"p","project_id":"j","source_conversation_id":"c","source_conversation_name":"n",)"
       R"("published_at_ms":"17"})",
       "missing field `material`"},
      {"[]", "invalid type: sequence, expected struct StoredPublication"},
  });
  expect_refusals<registry::StoredPublication>({
      {with_digest(R"(")" + digest + R"(","captured_digest":null)"), "duplicate field `captured_digest`"},
      {"{" + members + R"(,"project_id":"other"})", "duplicate field `project_id`"},
  }, text_only);
}

TEST(PublishedMaterialRow, StoredDigestMustBelongToAWorkspaceFile) {
  const std::string markdown_with_digest =
      "{" + publication_members("markdown") + R"(,"captured_digest":")" + digest + R"("})";
  ASSERT_TRUE(json::from_text<registry::StoredPublication>(markdown_with_digest).has_value());
  const auto refused = registry::read_stored_publication(markdown_with_digest);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), vocab::CollaborationErrorKind::Tag::CorruptStore);

  const auto file = registry::read_stored_publication("{" + publication_members("workspace_file") + "}");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, (registry::StoredPublication{publication("workspace_file"), std::nullopt}));
  const auto broken = registry::read_stored_publication("{" + publication_members("markdown") + "} x");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), vocab::CollaborationErrorKind::Tag::CorruptStore);
}

}  // namespace
}  // namespace korvelin::collab
