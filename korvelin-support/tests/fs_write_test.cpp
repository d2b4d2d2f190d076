#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "korvelin-support/fs/write.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace fs = korvelin::support::fs;
using fs::FsErrorKind;
using korvelin::test::get_file;
using korvelin::test::mode_of;
using korvelin::test::names_with_prefix;
using korvelin::test::put_file;
using korvelin::test::TempDir;

namespace {

fs::AtomicWrite record_write() { return fs::AtomicWrite{.temp_prefix = "web-record-"}; }

}  // namespace

TEST(FsWrite, CreateNewNeverTouchesAnExistingEntry) {
  TempDir tmp;
  ASSERT_TRUE(fs::write_new_file(tmp / "rec", "first"));
  EXPECT_EQ(get_file(tmp / "rec"), "first");
  EXPECT_EQ(mode_of(tmp / "rec"), 0600u);

  EXPECT_EQ(fs::write_new_file(tmp / "rec", "second").error().kind, FsErrorKind::AlreadyExists);
  EXPECT_EQ(get_file(tmp / "rec"), "first");

  std::filesystem::create_symlink(tmp / "target", tmp / "dangling");
  EXPECT_EQ(fs::create_new_file(tmp / "dangling").error().kind, FsErrorKind::AlreadyExists);
  EXPECT_FALSE(std::filesystem::exists(tmp / "target"));

  auto fd = fs::create_new_file(tmp / "backup.sqlite", 0640);
  ASSERT_TRUE(fd);
  EXPECT_EQ(mode_of(tmp / "backup.sqlite"), 0640u);
}

TEST(FsWrite, AtomicWriteCreatesThenReplacesAndLeavesNoTemporaryFile) {
  TempDir tmp;
  ASSERT_TRUE(fs::write_atomic(tmp / "web-service.json", R"({"a":1})", record_write()));
  EXPECT_EQ(get_file(tmp / "web-service.json"), R"({"a":1})");
  EXPECT_EQ(mode_of(tmp / "web-service.json"), 0600u);
  const auto before = fs::inspect(tmp / "web-service.json")->info.identity;

  ASSERT_TRUE(fs::write_atomic(tmp / "web-service.json", R"({"a":2})", record_write()));
  EXPECT_EQ(get_file(tmp / "web-service.json"), R"({"a":2})");
  EXPECT_NE(fs::inspect(tmp / "web-service.json")->info.identity, before) << "replaced by rename, not rewritten";
  EXPECT_TRUE(names_with_prefix(tmp.path(), "web-record-").empty());

  // Temporary names carry the caller's prefix and suffix around 32 hex digits.
  std::string seen;
  fs::AtomicWrite options{.temp_prefix = ".korvelin-config-", .temp_suffix = ".tmp"};
  options.before_rename = [&]() -> std::expected<void, fs::FsError> {
    const auto names = names_with_prefix(tmp.path(), ".korvelin-config-");
    if (names.size() == 1) seen = names[0];
    return {};
  };
  ASSERT_TRUE(fs::write_atomic(tmp / "channels.json", "{}", options));
  ASSERT_EQ(seen.size(), std::string(".korvelin-config-").size() + 32 + 4) << seen;
  EXPECT_EQ(seen.substr(seen.size() - 4), ".tmp");
  EXPECT_TRUE(names_with_prefix(tmp.path(), ".korvelin-config-").empty());
}

TEST(FsWrite, AtomicWriteRefusesUnsafeTargetsAndChangesNothing) {
  TempDir tmp;
  put_file(tmp / "elsewhere", "victim");
  put_file(tmp / "hard", "old");
  std::filesystem::create_hard_link(tmp / "hard", tmp / "hard2");
  std::filesystem::create_directory(tmp / "dir");
  std::filesystem::create_symlink(tmp / "elsewhere", tmp / "link");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    FsErrorKind error;
  };
  const Case cases[] = {{"dir", FsErrorKind::IsDirectory},
                        {"link", FsErrorKind::IsLink},
                        {"hard", FsErrorKind::HardLinked},
                        {"fifo", FsErrorKind::NotRegular}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = fs::inspect(tmp / c.name).value();
    auto got = fs::write_atomic(tmp / c.name, "new", record_write());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.error);
    EXPECT_EQ(fs::inspect(tmp / c.name)->info.identity, before.info.identity);
  }
  EXPECT_EQ(get_file(tmp / "elsewhere"), "victim");
  EXPECT_EQ(get_file(tmp / "hard"), "old");
  EXPECT_TRUE(names_with_prefix(tmp.path(), "web-record-").empty());

  // Allowed on request: the link or the extra name is replaced, never written through.
  auto lenient = record_write();
  lenient.refuse_link_target = false;
  lenient.refuse_hard_linked_target = false;
  ASSERT_TRUE(fs::write_atomic(tmp / "link", "new", lenient));
  ASSERT_TRUE(fs::write_atomic(tmp / "hard", "new", lenient));
  EXPECT_EQ(fs::inspect(tmp / "link")->type, fs::EntryType::Regular);
  EXPECT_EQ(get_file(tmp / "elsewhere"), "victim");
  EXPECT_EQ(get_file(tmp / "hard2"), "old");

  EXPECT_EQ(fs::write_atomic(tmp / "x", "a", fs::AtomicWrite{.temp_prefix = "sub/"}).error().kind,
            FsErrorKind::InvalidInput);
  EXPECT_EQ(fs::write_atomic(tmp.path().string() + "/dir/..", "a", record_write()).error().kind,
            FsErrorKind::InvalidInput);
}

TEST(FsWrite, NoReplaceWriteNeverOverwritesEvenWhenTheTargetAppearsLate) {
  TempDir tmp;
  auto once = fs::AtomicWrite{.temp_prefix = ".web-ready-", .replace = false};
  ASSERT_TRUE(fs::write_atomic(tmp / "ready.json", "mine", once));
  EXPECT_EQ(fs::write_atomic(tmp / "ready.json", "again", once).error().kind, FsErrorKind::AlreadyExists);
  EXPECT_EQ(get_file(tmp / "ready.json"), "mine");

  // Another writer publishes between our checks and our rename: it keeps the file.
  once.before_rename = [&]() -> std::expected<void, fs::FsError> {
    put_file(tmp / "late.json", "theirs");
    return {};
  };
  auto raced = fs::write_atomic(tmp / "late.json", "ours", once);
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().kind, FsErrorKind::AlreadyExists);
  EXPECT_EQ(get_file(tmp / "late.json"), "theirs");
  EXPECT_TRUE(names_with_prefix(tmp.path(), ".web-ready-").empty());
}

TEST(FsWrite, FailedAtomicWriteKeepsTheOldRecordAndRemovesTheTemporaryFile) {
  TempDir tmp;
  put_file(tmp / "rec", "old");

  auto failing = record_write();
  failing.before_rename = []() -> std::expected<void, fs::FsError> {
    return std::unexpected(fs::fs_error(FsErrorKind::NotDirectory));
  };
  EXPECT_EQ(fs::write_atomic(tmp / "rec", "new", failing).error().kind, FsErrorKind::NotDirectory);
  EXPECT_EQ(get_file(tmp / "rec"), "old");
  EXPECT_TRUE(names_with_prefix(tmp.path(), "web-record-").empty());

  // A write that the file system cuts short (file size limit) in a child.
  const pid_t pid = korvelin::test::fork_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    auto got = fs::write_atomic(tmp / "rec", std::string(100, 'n'), record_write());
    if (got) return 11;
    if (got.error().sys_errno != EFBIG) return 12;
    return names_with_prefix(tmp.path(), "web-record-").empty() ? 0 : 13;
  });
  EXPECT_TRUE(korvelin::test::wait_child(pid).exited_with(0));
  EXPECT_EQ(get_file(tmp / "rec"), "old");
}

TEST(FsWrite, RemoveIfContentRemovesOnlyTheFileWeWrote) {
  TempDir tmp;
  struct Case {
    const char* held;  // nullptr: no file
    bool removed;
  };
  const Case cases[] = {
      {"ready-bytes", true}, {"ready-bytes+", false}, {"ready-byte", false}, {"other-bytes", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held ? c.held : "(missing)");
    const auto path = tmp / "ready.json";
    std::filesystem::remove(path);
    if (c.held) put_file(path, c.held);
    auto got = fs::remove_if_content(path, "ready-bytes");
    ASSERT_TRUE(got) << fs::describe(got.error());
    EXPECT_EQ(*got, c.removed);
    EXPECT_EQ(std::filesystem::exists(path), c.held != nullptr && !c.removed);
  }

  put_file(tmp / "target", "ready-bytes");
  std::filesystem::create_symlink(tmp / "target", tmp / "link");
  EXPECT_EQ(fs::remove_if_content(tmp / "link", "ready-bytes").error().kind, FsErrorKind::IsLink);
  EXPECT_TRUE(std::filesystem::exists(tmp / "link"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "target"));
}

TEST(FsWrite, RemovePlainFileRefusesLinksAndAcceptsMissingFiles) {
  TempDir tmp;
  put_file(tmp / "plain", "x");
  std::filesystem::create_symlink(tmp / "plain", tmp / "link");
  EXPECT_EQ(fs::remove_plain_file(tmp / "link").error().kind, FsErrorKind::IsLink);
  EXPECT_TRUE(fs::remove_plain_file(tmp / "plain"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "plain"));
  EXPECT_TRUE(fs::remove_plain_file(tmp / "plain"));
}

TEST(FsWrite, LeftoverTemporariesGoOthersStay) {
  TempDir tmp;
  const std::string hex32(32, 'a');
  // What a crash between create and rename leaves, and what must survive.
  put_file(tmp / ("web-record-" + hex32), "stale");
  put_file(tmp / ("web-record-0123456789abcdef0123456789abcdef"), "stale");
  put_file(tmp / ("web-record-" + std::string(32, 'A')), "upper-case: not ours");
  put_file(tmp / ("web-record-" + hex32 + "x"), "longer: not ours");
  put_file(tmp / ("web-record-" + std::string(31, 'a')), "shorter: not ours");
  put_file(tmp / "web-service.json", "the record itself");
  put_file(tmp / "outside", "a link's target");
  std::filesystem::create_symlink(tmp / "outside", tmp / ("web-record-" + std::string(32, 'b')));
  std::filesystem::create_directory(tmp / ("web-record-" + std::string(32, 'c')));

  const fs::TemporaryNameForm record_form[] = {{"web-record-"}};
  auto removed = fs::remove_leftover_temporaries(tmp.path(), record_form);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(names_with_prefix(tmp.path(), "web-record-").size(), 5u);
  EXPECT_EQ(get_file(tmp / "outside"), "a link's target");
  EXPECT_EQ(get_file(tmp / "web-service.json"), "the record itself");

  // A real write's own temporary name is one that the sweep recognises.
  EXPECT_TRUE(fs::is_temporary_name("web-record-" + hex32, "web-record-"));
  EXPECT_TRUE(fs::is_temporary_name("x-" + hex32 + ".tmp", "x-", ".tmp"));
  EXPECT_FALSE(fs::is_temporary_name("x-" + hex32, "x-", ".tmp"));
}

TEST(FsWrite, LeftoverSweepRefusesALinkedDirectoryAndBadPrefixes) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "real");
  put_file(tmp / "real" / ("p-" + std::string(32, 'e')), "stale");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "via-link");
  const fs::TemporaryNameForm p_form[] = {{"p-"}};
  const fs::TemporaryNameForm empty_prefix[] = {{"p-"}, {""}};
  const fs::TemporaryNameForm slash_prefix[] = {{"a/b"}};
  EXPECT_FALSE(fs::remove_leftover_temporaries(tmp / "via-link", p_form));
  EXPECT_EQ(names_with_prefix(tmp / "real", "p-").size(), 1u);
  EXPECT_EQ(fs::remove_leftover_temporaries(tmp / "real", empty_prefix).error().kind, FsErrorKind::InvalidInput);
  EXPECT_EQ(fs::remove_leftover_temporaries(tmp / "real", slash_prefix).error().kind, FsErrorKind::InvalidInput);
  EXPECT_EQ(*fs::remove_leftover_temporaries(tmp / "real", p_form), 1u);
}
