#include "korvelin-web/service/lifecycle_journal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "korvelin-support/json/value.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/tests/service_test_support.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace {

using namespace korvelin::web;
using namespace korvelin::web::service;
using korvelin::test::get_file;
using korvelin::test::names_with_prefix;
using korvelin::test::put_file;
using korvelin::test::TempDir;

struct JournalFixture : ::testing::Test {
  TempDir dir;
  korvelin::support::FakeClock clock{1'700'000'000'000};
  std::shared_ptr<ServiceState> state = korvelin::test::make_state(dir.path(), clock);
  std::filesystem::path journal_path() const { return dir.path() / "web-lifecycle.jsonl"; }
};

TEST_F(JournalFixture, LinesAreExact) {
  ASSERT_TRUE(lifecycle_journal::append(*state, lifecycle_journal::kShutdownAccepted, std::string("cmd-\"1\"")));
  clock.advance(7);
  ASSERT_TRUE(lifecycle_journal::append(*state, lifecycle_journal::kListenerClosed));
  ASSERT_TRUE(lifecycle_journal::append_candidate(*state, "/usr/bin/korvelin-web", ""));
  EXPECT_FALSE(state->has_web_dir());
  const std::string id(korvelin::test::kTestServiceId);
  EXPECT_EQ(get_file(journal_path()),
            R"({"at_ms":1700000000000,"command_id":"cmd-\"1\"","event":"shutdown_accepted","service_id":")" + id +
                "\"}\n" + R"({"at_ms":1700000000007,"command_id":null,"event":"listener_closed","service_id":")" + id +
                "\"}\n" + R"({"at_ms":1700000000007,"event":"candidate","executable":"/usr/bin/korvelin-web","service_id":")" +
                id + R"(","web_dir":""})" + "\n");
  EXPECT_EQ(korvelin::test::mode_of(journal_path()), 0600u);
}

TEST_F(JournalFixture, FailuresWriteNothing) {
  clock.set_wall_ms(-1);
  EXPECT_EQ(lifecycle_journal::append(*state, "started").error(), ServiceError::Storage);
  EXPECT_FALSE(std::filesystem::exists(journal_path())) << "a clock before 1970 writes nothing";
  clock.set_wall_ms(0);
  ASSERT_TRUE(lifecycle_journal::append(*state, "started"));
  EXPECT_EQ(get_file(journal_path()).substr(0, 10), R"({"at_ms":0)");

  // The candidate line sets has_web_dir first, whatever happens next.
  EXPECT_FALSE(lifecycle_journal::append_candidate(*state, std::string("/bin/\xff"), "/srv/web"));
  EXPECT_TRUE(state->has_web_dir());

  // A link or a hard-linked file in the journal's place is refused untouched.
  const auto before = get_file(journal_path());
  ASSERT_EQ(::link(journal_path().c_str(), (dir.path() / "second").c_str()), 0);
  EXPECT_FALSE(lifecycle_journal::append(*state, "started"));
  EXPECT_EQ(get_file(journal_path()), before);
  std::filesystem::remove(dir.path() / "second");
  std::filesystem::rename(journal_path(), dir.path() / "real");
  std::filesystem::create_symlink(dir.path() / "real", journal_path());
  EXPECT_FALSE(lifecycle_journal::append(*state, "started"));
  EXPECT_EQ(get_file(dir.path() / "real"), before);
}

// Appends from many threads at once: every line is whole and parses.
TEST_F(JournalFixture, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(lifecycle_journal::append(*state, "shutdown_accepted", "command-" + std::to_string(t * 1000 + i)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(get_file(journal_path()));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    auto value = korvelin::json::parse_value(line);
    ASSERT_TRUE(value) << line;
    EXPECT_EQ(value->size(), 4u);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(get_file(journal_path()).back(), '\n');
}

TEST_F(JournalFixture, LastShutdownIsReplacedWholeOrNotAtAll) {
  ShutdownRecord record;
  record.service_id = "service-1";
  record.command_id = "external-stop-0";
  record.requested_at_ms = 9;
  ASSERT_TRUE(last_shutdown::write(*state, record));
  const auto file = dir.path() / "web-last-shutdown.json";
  EXPECT_EQ(get_file(file),
            R"({"service_id":"service-1","command_id":"external-stop-0","requested_at_ms":9,"completed_at_ms":null,)"
            R"("attempts":1,"acknowledge_unconfirmed":false,"projects":[],"native_helpers_closed":false})");
  record.attempts = 2;
  ASSERT_TRUE(last_shutdown::write(*state, record));
  EXPECT_NE(get_file(file).find(R"("attempts":2)"), std::string::npos);
  EXPECT_TRUE(names_with_prefix(dir.path(), "web-record-").empty());

  const auto before = get_file(file);
  ASSERT_EQ(::link(file.c_str(), (dir.path() / "other").c_str()), 0);
  record.attempts = 3;
  EXPECT_EQ(last_shutdown::write(*state, record).error(), ServiceError::Storage);
  EXPECT_EQ(get_file(file), before);
  EXPECT_TRUE(names_with_prefix(dir.path(), "web-record-").empty());
}

}  // namespace
