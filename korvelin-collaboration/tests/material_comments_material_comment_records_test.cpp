// Material comment threads, notices, commands and routes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "korvelin-collaboration/material_comments/material_comment_records.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

const std::string digest(64, 'a');

// ------------------------------------------------------------ material comments

const application::MaterialRef material_ref{"mat-1", "2"};
const std::string material_ref_text = R"({"material_id":"mat-1","version":"2"})";

material_comments::MaterialCommentSource comment_source() {
  return material_comments::MaterialCommentSource{"proj-1", "conv-1", material_ref, "Title",
                               application::MaterialAuthor{"executor", "w1"},
                               application::MaterialOrigin{"task-1", "run-1", 3}, std::nullopt, "w1", "coord",
                               std::nullopt};
}
const std::string comment_source_text =
    R"({"project_id":"proj-1","conversation_id":"conv-1","material":)" + material_ref_text +
    R"(,"title":"Title","author":{"role":"executor","instance_id":"w1"},)"
    R"("origin":{"task_id":"task-1","run_id":"run-1","revision":3},"shared_source":null,)"
    R"("producer_instance_id":"w1","producer_coordinator_id":"coord","content_digest":null})";

const material_comments::MaterialCommentActor user_actor{"user", std::nullopt, std::nullopt, std::nullopt, "1700"};
const std::string user_actor_text =
    R"({"role":"user","instance_id":null,"source_turn_id":null,"origin":null,"at_ms":"1700"})";
const material_comments::MaterialCommentRoute coordinator_route{"material-comment-notice-1", "coord", std::nullopt,
                                                                "coordinator", "coordinator_copy"};
const std::string coordinator_route_text =
    R"({"message_id":"material-comment-notice-1","recipient":"coord","target_run":null,)"
    R"("destination":"coordinator","reason":"coordinator_copy"})";

material_comments::MaterialCommentThread version_thread() {
  return material_comments::MaterialCommentThread{
      "material-comment-1",
      "1",
      material_comments::MaterialCommentStatus::open,
      material_comments::comment_anchor::MaterialVersion{material_ref},
      std::nullopt,
      "整份资料保存版本",
      comment_source(),
      {material_comments::MaterialCommentEvent{
          "ev-1", "comment", "line one\n\"quoted\"", user_actor, {coordinator_route}}}};
}
const std::string version_anchor_text = R"({"kind":"material_version","material":)" + material_ref_text + "}";
const std::string version_event_text = R"({"event_id":"ev-1","action":"comment","text":"line one\n\"quoted\"",)"
                                       R"("actor":)" + user_actor_text + R"(,"routes":[)" +
                                       coordinator_route_text + "]}";
const std::string version_thread_text =
    R"({"thread_id":"material-comment-1","version":"1","status":"open","anchor":)" + version_anchor_text +
    R"(,"excerpt":null,"location_label":"整份资料保存版本","source":)" + comment_source_text +
    R"(,"events":[)" + version_event_text + "]}";

TEST(MaterialCommentThreadRow, WritesEveryMemberWithNullsInOrder) {
  expect_round_trip(version_thread(), version_thread_text);
  EXPECT_EQ(json::to_text(version_thread()).find('\n'), std::string::npos);

  material_comments::MaterialCommentThread excerpt = version_thread();
  excerpt.version = "2";
  excerpt.status = material_comments::MaterialCommentStatus::resolved;
  excerpt.anchor = material_comments::comment_anchor::Excerpt{material_evidence::MaterialEvidenceRef{
      material_evidence::MaterialEvidenceOwner{"proj-1", "conv-1"}, material_ref, digest,
      material_evidence::MaterialIntegrityOrigin::authoritative_inline_record,
      material_evidence::evidence_location::TextSpan{"0", "12"}}};
  excerpt.excerpt = "quoted";
  excerpt.location_label = "原文 UTF-8 字节 0–12";
  excerpt.events.push_back(material_comments::MaterialCommentEvent{
      "ev-2",
      "resolve",
      "done",
      material_comments::MaterialCommentActor{"executor", "w1", "turn-9",
                                              application::MaterialOrigin{"task-1", std::nullopt, 1}, "1800"},
      {}});
  expect_round_trip(
      excerpt,
      R"({"thread_id":"material-comment-1","version":"2","status":"resolved","anchor":{"kind":"excerpt",)"
      R"("reference":{"owner":{"project_id":"proj-1","conversation_id":"conv-1"},"material":)" +
          material_ref_text + R"(,"content_digest":")" + digest +
          R"(","integrity_origin":"authoritative_inline_record",)"
          R"("location":{"kind":"text_span","start_byte":"0","end_byte":"12"}}},"excerpt":"quoted",)"
          R"("location_label":"原文 UTF-8 字节 0–12","source":)" +
          comment_source_text + R"(,"events":[)" + version_event_text +
          R"(,{"event_id":"ev-2","action":"resolve","text":"done","actor":{"role":"executor","instance_id":"w1",)"
          R"("source_turn_id":"turn-9","origin":{"task_id":"task-1","run_id":null,"revision":1},"at_ms":"1800"},)"
          R"("routes":[]}]})");
}

TEST(MaterialCommentThreadRow, ReadsOlderAndLenientForms) {
  material_comments::MaterialCommentThread bare = version_thread();
  bare.source.origin.reset();
  bare.source.producer_instance_id.reset();
  bare.source.producer_coordinator_id.reset();
  bare.events[0].routes[0].recipient.reset();
  const std::string bare_source =
      R"({"title":"Title","material":{"version":"2","material_id":"mat-1"},"conversation_id":"conv-1",)"
      R"("project_id":"proj-1","author":{"role":"executor","instance_id":"w1"},"origin":null,"later":{}})";
  const std::string bare_event = R"({"routes":[{"message_id":"material-comment-notice-1","destination":"coordinator",)"
                                 R"("reason":"coordinator_copy"}],"actor":{"role":"user","at_ms":"1700"},)"
                                 R"("text":"line one\n\"quoted\"","action":"comment","event_id":"ev-1","seen":true})";
  material_comments::MaterialCommentThread resolved = version_thread();
  resolved.status = material_comments::MaterialCommentStatus::resolved;
  expect_reads<material_comments::MaterialCommentThread>({
      {R"({"events":[)" + bare_event + R"(],"source":)" + bare_source +
           R"(,"location_label":"整份资料保存版本","anchor":{"material":)" + material_ref_text +
           R"(,"kind":"material_version"},"status":"open","version":"1","thread_id":"material-comment-1",)"
           R"("newer":[1,2]})",
       bare},
      {R"(["material-comment-1","1",{"resolved":null},)" + version_anchor_text +
           R"(,null,"整份资料保存版本",)" + comment_source_text + R"(,[)" + version_event_text + "]]",
       resolved},
      {R"({"thread_id":"material-comment-1","version":"1","status":"open","anchor":)" + version_anchor_text +
           R"(,"location_label":"整份资料保存版本","source":)" + comment_source_text +
           R"(,"events":[["ev-1","comment","line one\n\"quoted\"",["user",null,null,null,"1700"],)"
           R"([["material-comment-notice-1","coord",null,"coordinator","coordinator_copy"]]]]})",
       version_thread()},
  });
}

TEST(MaterialCommentThreadRow, RefusesBrokenThreads) {
  const auto thread_with = [](std::string_view from, std::string_view to) {
    std::string text = version_thread_text;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  expect_refusals<material_comments::MaterialCommentThread>({
      {thread_with(R"("location_label":"整份资料保存版本",)", ""), "missing field `location_label`"},
      {R"({"events":[],"excerpt":null})", "missing field `thread_id`"},
      {thread_with(R"("version":"1")", R"("version":1)"), "invalid type: integer `1`, expected a string"},
      {thread_with(R"("status":"open")", R"("status":"closed")"),
       "unknown variant `closed`, expected `open` or `resolved`"},
      {thread_with(R"("at_ms":"1700")", R"("at_ms":1700)"), "invalid type: integer `1700`, expected a string"},
      {thread_with(R"(,"routes":[)" + coordinator_route_text + "]", ""), "missing field `routes`"},
      {thread_with(R"("destination":"coordinator",)", ""), "missing field `destination`"},
      {thread_with(R"("title":"Title",)", ""), "missing field `title`"},
      {thread_with(R"("kind":"material_version")", R"("kind":"Material_version")"),
       "unknown variant `Material_version`, expected `excerpt` or `material_version`"},
      {thread_with(R"("kind":"material_version")", R"("kind":"excerpt")"),
       "unknown field `material`, expected `reference`"},
      {thread_with(version_anchor_text, R"({"kind":"excerpt"})"), "missing field `reference`"},
      {thread_with(R"("kind":"material_version",)", R"("kind":"material_version","note":null,)"),
       "unknown field `note`, expected `material`"},
      {R"(["material-comment-1","1","open",)" + version_anchor_text + R"(,null,"l",)" + comment_source_text + "]",
       "invalid length 7, expected struct MaterialCommentThread with 8 elements"},
      {thread_with(coordinator_route_text, R"(["m",null,null,"user"])"),
       "invalid length 4, expected struct MaterialCommentRoute with 5 elements"},
      {thread_with(user_actor_text, R"(["user",null,null,null])"),
       "invalid length 4, expected struct MaterialCommentActor with 5 elements"},
  });
  expect_refusals<material_comments::MaterialCommentThread>({
      {R"(["material-comment-1","1","open",)" + version_anchor_text + R"(,null,"l",)" + comment_source_text +
           ",[],1]",
       "trailing characters"},
  }, text_only);
}

material_comments::MaterialCommentNotice notice() {
  const material_comments::MaterialCommentThread t = version_thread();
  return material_comments::MaterialCommentNotice{std::string(material_comments::material_comment_notice_kind),
                                                  material_comments::material_comment_notice_schema,
                                                  t.thread_id,
                                                  "1",
                                                  "ev-1",
                                                  "comment",
                                                  "line one\n\"quoted\"",
                                                  t.anchor,
                                                  std::nullopt,
                                                  t.location_label,
                                                  t.source,
                                                  user_actor,
                                                  coordinator_route};
}
const std::string notice_text =
    R"({"kind":"material_comment_notice","schema":1,"thread_id":"material-comment-1","thread_version":"1",)"
    R"("event_id":"ev-1","action":"comment","text":"line one\n\"quoted\"","anchor":)" +
    version_anchor_text + R"(,"excerpt":null,"location_label":"整份资料保存版本","source":)" +
    comment_source_text + R"(,"actor":)" + user_actor_text + R"(,"route":)" + coordinator_route_text + "}";

TEST(MaterialCommentNoticeText, WritesAllThirteenMembersAndRefusesStrangers) {
  expect_round_trip(notice(), notice_text);
  material_comments::MaterialCommentNotice later = notice();
  later.schema = 2;
  later.excerpt = "q";
  std::string later_text = notice_text;
  later_text.replace(later_text.find(R"("schema":1)"), 10, R"("schema":2)");
  later_text.replace(later_text.find(R"("excerpt":null)"), 14, R"("excerpt":"q")");
  expect_round_trip(later, later_text);

  std::string without_excerpt = notice_text;
  without_excerpt.erase(without_excerpt.find(R"("excerpt":null,)"), 15);
  expect_reads<material_comments::MaterialCommentNotice>({{without_excerpt, notice()}});

  const auto notice_with = [](std::string_view from, std::string_view to) {
    std::string text = notice_text;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  expect_refusals<material_comments::MaterialCommentNotice>({
      {notice_with(R"("schema":1,)", R"("schema":1,"note":"x",)"),
       "unknown field `note`, expected one of `kind`, `schema`, `thread_id`, `thread_version`, `event_id`, "
       "`action`, `text`, `anchor`, `excerpt`, `location_label`, `source`, `actor`, `route`"},
      {notice_with(R"("schema":1)", R"("schema":-1)"), "invalid value: integer `-1`, expected u32"},
      {notice_with(R"("schema":1)", R"("schema":1.5)"), "invalid type: floating point `1.5`, expected u32"},
      {notice_with(R"(,"route":)" + coordinator_route_text, ""), "missing field `route`"},
  });
  expect_refusals<material_comments::MaterialCommentNotice>({{notice_text + R"( {"more":1})", "trailing characters"}},
                                                            text_only);
}

TEST(CommentStoreRows, CommandAndRouteWriteTheirMembersInOrder) {
  const std::string canonical =
      R"(["status",{"thread_id":"material-comment-1","expected_version":"2","status":"resolved","note":null},)"
      R"("user",null,null])";
  const material_comments::CommentCommand command{canonical, "material-comment-1"};
  const std::string command_text =
      R"({"canonical":"[\"status\",{\"thread_id\":\"material-comment-1\",\"expected_version\":\"2\",)"
      R"(\"status\":\"resolved\",\"note\":null},\"user\",null,null]","thread_id":"material-comment-1"})";
  expect_round_trip(command, command_text);
  expect_round_trip(material_comments::CommentCommand{"line\nbreak \"q\"", "t"},
                    R"({"canonical":"line\nbreak \"q\"","thread_id":"t"})");
  const material_comments::StoredRoute stored{"material-comment-1", "ev-1", coordinator_route};
  const std::string stored_text =
      R"({"thread_id":"material-comment-1","event_id":"ev-1","route":)" + coordinator_route_text + "}";
  expect_round_trip(stored, stored_text);

  expect_reads<material_comments::CommentCommand>({{R"({"thread_id":"material-comment-1","extra":[1],"canonical":)" +
                                     command_text.substr(13, command_text.find(R"(,"thread_id")") - 13) + "}",
                                 command}});
  expect_reads<material_comments::StoredRoute>({{R"({"route":)" + coordinator_route_text +
                                  R"(,"event_id":"ev-1","added":null,"thread_id":"material-comment-1"})",
                              stored}});
  expect_refusals<material_comments::CommentCommand>({
      {R"({"thread_id":"t"})", "missing field `canonical`"},
      {R"({"canonical":["status"],"thread_id":"t"})", "invalid type: sequence, expected a string"},
  });
  expect_refusals<material_comments::StoredRoute>({
      {R"({"thread_id":"t","event_id":"e"})", "missing field `route`"},
      {R"({"thread_id":"t","event_id":"e","route":null})", "invalid type: null, expected struct MaterialCommentRoute"},
      {R"(["t","e"])", "invalid length 2, expected struct StoredRoute with 3 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab
