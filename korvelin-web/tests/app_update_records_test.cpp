#include <gtest/gtest.h>

#include "korvelin-support/json/testing.hpp"
#include "korvelin-web/app_update/records.hpp"

namespace korvelin::web::app_update {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

TEST(UpdateStatusRecords, ChangelogEntryWritesEveryMember) {
  expect_round_trip(ChangelogEntry{"1.4.0", "2026-03-01", "Faster starts", "- quicker", "https://example.test/1.4.0"},
                    R"({"version":"1.4.0","date":"2026-03-01","title":"Faster starts","notes":"- quicker",)"
                    R"("release_page_url":"https://example.test/1.4.0"})");
  expect_round_trip(ChangelogEntry{"1.3.0", std::nullopt, std::nullopt, "fixes", std::nullopt},
                    R"({"version":"1.3.0","date":null,"title":null,"notes":"fixes","release_page_url":null})");
}

TEST(UpdateStatusRecords, ChangelogEntryReadsLenientForms) {
  const ChangelogEntry bare{"2.0.0", std::nullopt, std::nullopt, "n", std::nullopt};
  expect_reads<ChangelogEntry>({
      {R"({"notes":"n","version":"2.0.0"})", bare},                          // any order, optional members absent
      {R"({"version":"2.0.0","title":null,"notes":"n"})", bare},             // null is absent
      {R"({"version":"2.0.0","notes":"n","Version":"x","extra":{"a":[1]}})", bare},  // unknown keys skipped
      {R"(["2.0.0",null,null,"n"])", bare},                                  // four values: no release page
      {R"(["2.0.0","d","t","n","u"])", ChangelogEntry{"2.0.0", "d", "t", "n", "u"}},
  });
}

TEST(UpdateStatusRecords, ChangelogEntryRefusals) {
  expect_refusals<ChangelogEntry>({
      {R"({"version":"2.0.0"})", "missing field `notes`"},
      {R"({"Version":"2.0.0","notes":"n"})", "missing field `version`"},
      {R"(["2.0.0",null,null])", "invalid length 3, expected struct ChangelogEntry with 5 elements"},
      {R"({"version":null,"notes":"n"})", "invalid type: null, expected a string"},
      {R"("2.0.0")", "invalid type: string \"2.0.0\", expected struct ChangelogEntry"},
  });
  expect_refusals<ChangelogEntry>(
      {
          {R"({"version":"2.0.0","date":null,"date":"d","notes":"n"})", "duplicate field `date`"},
          {R"(["2.0.0",null,null,"n",null,"x"])", "trailing characters"},
      },
      text_only);
}

TEST(UpdateStatusRecords, DownloadRecordWritesEveryMember) {
  expect_round_trip(UpdateDownload{},
                    R"({"phase":"idle","version":null,"downloaded_bytes":0,"total_bytes":null,)"
                    R"("progress_percent":null,"verified_sha256":null,"file_name":null,"error":null})");
  expect_round_trip(
      UpdateDownload{UpdateDownloadPhase::Ready, "1.4.0", 18446744073709551615u, 18446744073709551615u, 100,
                     std::string(64, 'a'), "korvelin-1.4.0.tar.gz", std::nullopt},
      R"({"phase":"ready","version":"1.4.0","downloaded_bytes":18446744073709551615,)"
      R"("total_bytes":18446744073709551615,"progress_percent":100,"verified_sha256":")" +
          std::string(64, 'a') + R"(","file_name":"korvelin-1.4.0.tar.gz","error":null})");
  expect_round_trip(UpdateDownload{UpdateDownloadPhase::Error, std::nullopt, 5, std::nullopt, 3, std::nullopt,
                                   std::nullopt, "下载失败"},
                    R"({"phase":"error","version":null,"downloaded_bytes":5,"total_bytes":null,)"
                    R"("progress_percent":3,"verified_sha256":null,"file_name":null,"error":"下载失败"})");
}

TEST(UpdateStatusRecords, DownloadPhaseWords) {
  const std::pair<UpdateDownloadPhase, std::string_view> rows[] = {
      {UpdateDownloadPhase::Idle, "idle"},           {UpdateDownloadPhase::Downloading, "downloading"},
      {UpdateDownloadPhase::Verifying, "verifying"}, {UpdateDownloadPhase::Ready, "ready"},
      {UpdateDownloadPhase::Installing, "installing"}, {UpdateDownloadPhase::Error, "error"},
  };
  for (const auto& [phase, word] : rows) {
    EXPECT_EQ(json::word(phase), word);
    EXPECT_EQ(json::from_word<UpdateDownloadPhase>(word), phase);
  }
  expect_refusals<UpdateDownload>({
      {R"({"phase":"Ready","downloaded_bytes":0})",
       "unknown variant `Ready`, expected one of `idle`, `downloading`, `verifying`, `ready`, `installing`, `error`"},
      {R"({"phase":"ready","downloaded_bytes":0,"progress_percent":256})",
       "invalid value: integer `256`, expected u8"},
  });
}

}  // namespace
}  // namespace korvelin::web::app_update
