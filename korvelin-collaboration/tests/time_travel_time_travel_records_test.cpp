// The time-travel manifest and its entries.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvelin-collaboration/time_travel/time_travel_records.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

time_travel::TimeTravelEntry entry(time_travel::TimeTravelTrigger trigger) {
  time_travel::TimeTravelEntry e;
  e.id = "snapshot_0123";
  e.revision = 3;
  e.conversation_id = "default";
  e.turn_id = "turn-1";
  e.label = "l";
  e.created_at_ms = 1700000000000;
  e.is_pre_restore_backup = trigger == time_travel::TimeTravelTrigger::pre_restore_backup;
  e.trigger = trigger;
  return e;
}

TEST(TimeTravelEntryForm, WritesEveryMemberAndFilesByByteOrder) {
  expect_round_trip(entry(time_travel::TimeTravelTrigger::manual),
                    R"({"id":"snapshot_0123","revision":3,"conversation_id":"default","turn_id":"turn-1",)"
                    R"("label":"l","created_at_ms":1700000000000,"file_count":0,"total_bytes":0,)"
                    R"("skipped_count":0,"skipped_paths":[],"is_pre_restore_backup":false,"trigger":"manual",)"
                    R"("files":{}})");
  time_travel::TimeTravelEntry backup = entry(time_travel::TimeTravelTrigger::pre_restore_backup);
  backup.file_count = 2;
  backup.total_bytes = 18446744073709551615u;
  backup.skipped_count = 1;
  backup.skipped_paths = {"big.bin"};
  backup.files = {{"b.txt", {std::string(64, 'a'), 18446744073709551615u}}, {"B.txt", {std::string(64, 'b'), 0}}};
  expect_round_trip(backup,
                    R"({"id":"snapshot_0123","revision":3,"conversation_id":"default","turn_id":"turn-1",)"
                    R"("label":"l","created_at_ms":1700000000000,"file_count":2,"total_bytes":18446744073709551615,)"
                    R"("skipped_count":1,"skipped_paths":["big.bin"],"is_pre_restore_backup":true,)"
                    R"("trigger":"pre_restore_backup","files":{"B.txt":{"sha256":")" +
                        std::string(64, 'b') + R"(","size_bytes":0},"b.txt":{"sha256":")" + std::string(64, 'a') +
                        R"(","size_bytes":18446744073709551615}}})");
}

TEST(TimeTravelEntryForm, TriggerDefaultsToManualAndReadsItsObjectForm) {
  const std::string head =
      R"({"id":"snapshot_0123","revision":3,"conversation_id":"default","turn_id":"turn-1","label":"l",)"
      R"("created_at_ms":1700000000000,"file_count":0,"total_bytes":0,"skipped_count":0,"skipped_paths":[],)";
  const std::string no_trigger = head + R"("is_pre_restore_backup":false,"files":{},"old":{"a":[1]}})";
  const std::string object_trigger = head + R"("is_pre_restore_backup":false,"trigger":{"auto_pre_turn":null},"files":{}})";
  const std::string null_trigger = head + R"("is_pre_restore_backup":false,"trigger":null,"files":{}})";
  const std::string bad_trigger = head + R"("is_pre_restore_backup":false,"trigger":"Manual","files":{}})";
  const std::string negative = R"({"id":"s","revision":1,"conversation_id":"c","turn_id":"t","label":"l",)"
                               R"("created_at_ms":-1})";
  const std::string fraction = R"({"id":"s","revision":1,"conversation_id":"c","turn_id":"t","label":"l",)"
                               R"("created_at_ms":1,"file_count":1.5})";
  expect_reads<time_travel::TimeTravelEntry>({
      {no_trigger, entry(time_travel::TimeTravelTrigger::manual)},
      {object_trigger, entry(time_travel::TimeTravelTrigger::auto_pre_turn)},
  });
  // Every row copies its text, so build the refusals one by one.
  for (const auto& [input, message] : std::initializer_list<std::pair<std::string, std::string>>{
           {null_trigger, "expected value"},
           {bad_trigger, "unknown variant `Manual`, expected one of `manual`, `auto_pre_turn`, `pre_restore_backup`"},
           {negative, "invalid value: integer `-1`, expected u64"},
           {fraction, "invalid type: floating point `1.5`, expected u64"},
           {R"(["s",1,"c","t","l",0,0,0,0,[],false,"manual"])",
            "invalid length 12, expected struct TimeTravelEntry with 13 elements"},
       }) {
    const auto got = json::from_text<time_travel::TimeTravelEntry>(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().message, message) << input;
  }
}

TEST(TimeTravelManifestForm, RoundTripsWithItsEntries) {
  expect_round_trip(time_travel::TimeTravelManifest{}, R"({"revision":0,"entries":[]})");
  time_travel::TimeTravelEntry e = entry(time_travel::TimeTravelTrigger::auto_pre_turn);
  e.files = {{"a", {std::string(64, 'c'), 3}}};
  e.file_count = 1;
  e.total_bytes = 3;
  expect_round_trip(time_travel::TimeTravelManifest{3, {e}},
                    R"({"revision":3,"entries":[{"id":"snapshot_0123","revision":3,"conversation_id":"default",)"
                    R"("turn_id":"turn-1","label":"l","created_at_ms":1700000000000,"file_count":1,"total_bytes":3,)"
                    R"("skipped_count":0,"skipped_paths":[],"is_pre_restore_backup":false,"trigger":"auto_pre_turn",)"
                    R"("files":{"a":{"sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
                    R"("size_bytes":3}}}]})");
  expect_refusals<time_travel::TimeTravelManifest>({
      {R"({"entries":[]})", "missing field `revision`"},
      {R"([0])", "invalid length 1, expected struct TimeTravelManifest with 2 elements"},
  });
}

time_travel::TimeTravelEntry captured(std::uint64_t revision, std::string id,
                                      std::map<std::string, time_travel::FileDigestEntry> files) {
  time_travel::TimeTravelEntry e = entry(time_travel::TimeTravelTrigger::auto_pre_turn);
  e.id = std::move(id);
  e.revision = revision;
  e.file_count = files.size();
  for (const auto& [path, file] : files) e.total_bytes += file.size_bytes;
  e.files = std::move(files);
  return e;
}

TEST(TimeTravelManifestChecks, RepairThenInvariants) {
  const std::string a(64, 'a'), b(64, 'b');
  EXPECT_TRUE(time_travel::TimeTravelManifest{}.usable());
  EXPECT_FALSE((time_travel::TimeTravelManifest{5, {}}.usable()));

  const time_travel::TimeTravelEntry one = captured(1, "s1", {{"src/a.txt", {a, 3}}, {"src/b.txt", {a, 3}}});
  const time_travel::TimeTravelEntry two = captured(2, "s2", {{"x", {b, 1}}});
  const time_travel::TimeTravelEntry three = captured(3, "s3", {});
  EXPECT_TRUE((time_travel::TimeTravelManifest{3, {one, two, three}}.usable()));

  struct Row {
    const char* why;
    time_travel::TimeTravelManifest manifest;
  };
  time_travel::TimeTravelEntry backup_as_turn = two;
  backup_as_turn.is_pre_restore_backup = true;
  time_travel::TimeTravelEntry miscounted = two;
  miscounted.file_count = 2;
  time_travel::TimeTravelEntry wrong_total = two;
  wrong_total.total_bytes = 7;
  time_travel::TimeTravelEntry upper_digest = captured(2, "s2", {{"x", {std::string(64, 'B'), 1}}});
  const std::vector<Row> unusable = {
      {"revisions out of order", {2, {one, three, two}}},
      {"revision 0", {0, {captured(0, "s0", {})}}},
      {"repeated id", {2, {one, captured(2, "s1", {})}}},
      {"manifest revision not the last", {4, {one, two, three}}},
      {"backup flag against trigger", {2, {one, backup_as_turn}}},
      {"file count", {2, {one, miscounted}}},
      {"byte total", {2, {one, wrong_total}}},
      {"keys equal when folded", {1, {captured(1, "s1", {{"A.txt", {a, 1}}, {"a.txt", {b, 1}}})}}},
      {"file is a directory of another", {1, {captured(1, "s1", {{"Src", {a, 1}}, {"src/a.txt", {b, 1}}})}}},
      {"one digest, two sizes", {1, {captured(1, "s1", {{"a", {a, 1}}, {"b", {a, 2}}})}}},
      {"upper-case digest", {2, {one, upper_digest}}},
  };
  for (const Row& row : unusable) EXPECT_FALSE(row.manifest.usable()) << row.why;
  // Whole components only: "src.txt" beside "src/a.txt" is no clash.
  EXPECT_TRUE(
      (time_travel::TimeTravelManifest{1, {captured(1, "s1", {{"src.txt", {a, 1}}, {"src/a.txt", {b, 1}}})}}.usable()));
  time_travel::TimeTravelEntry saturated = captured(1, "s1", {{"a", {a, 18446744073709551615u}}, {"b", {b, 1}}});
  saturated.total_bytes = 18446744073709551615u;
  EXPECT_TRUE((time_travel::TimeTravelManifest{1, {saturated}}.usable()));

  // A backup stored without its trigger reads as manual and is repaired.
  time_travel::TimeTravelEntry stored_backup = entry(time_travel::TimeTravelTrigger::manual);
  stored_backup.revision = 1;
  stored_backup.is_pre_restore_backup = true;
  time_travel::TimeTravelManifest loaded{1, {stored_backup}};
  EXPECT_FALSE(loaded.usable());
  loaded.repair_triggers();
  EXPECT_EQ(loaded.entries[0].trigger, time_travel::TimeTravelTrigger::pre_restore_backup);
  EXPECT_TRUE(loaded.usable());
  EXPECT_NE(json::to_text(loaded).find(R"("trigger":"pre_restore_backup")"), std::string::npos);
}

}  // namespace
}  // namespace korvelin::collab
