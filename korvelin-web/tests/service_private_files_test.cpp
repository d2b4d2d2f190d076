// The launch token, the web directory and ready file checks, the ready file,
// web-service.json and the private record writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "korvelin-support/hex.hpp"
#include "korvelin-web/launch/launch_paths.hpp"
#include "korvelin-web/launch/launch_token.hpp"
#include "korvelin-web/service/private_files.hpp"
#include "korvelin-web/launch/ready_file.hpp"
#include "korvelin-web/service/service_clock.hpp"
#include "korvelin-web/launch/service_record.hpp"
#include "server_test_support.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;
using namespace korvelin::web::launch;

using namespace testing;

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LaunchToken, SixtyFourLowerHexDigitsNewEachTime) {
  const auto a = launch_token::generate();
  const auto b = launch_token::generate();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(support::hex::is_lower_hex(*a, 64));
  EXPECT_NE(*a, *b);
}

TEST(LaunchPaths, WebDirectory) {
  TempDir dir;
  const auto private_dir = dir.path() / "private";
  const auto web = dir.path() / "web";
  stdfs::create_directories(private_dir);
  write_file(web / "index.html", "x");
  EXPECT_EQ(*launch_paths::check_web_dir(web, private_dir), web);

  const auto kind = [&](const stdfs::path& candidate) { return launch_paths::check_web_dir(candidate, private_dir).error().kind(); };
  EXPECT_EQ(kind(private_dir), StartupError::WebDirectoryOverlapsPrivateState);
  write_file(private_dir / "inner" / "index.html", "x");
  EXPECT_EQ(kind(private_dir / "inner"), StartupError::WebDirectoryOverlapsPrivateState);
  EXPECT_EQ(kind(dir.path()), StartupError::WebDirectoryOverlapsPrivateState);
  EXPECT_EQ(kind("relative/web"), StartupError::InvalidWebDirectory);
  stdfs::create_directories(dir.path() / "no-index");
  EXPECT_EQ(kind(dir.path() / "no-index"), StartupError::InvalidWebDirectory);
  // An index that is a link to a file elsewhere.
  stdfs::create_directories(dir.path() / "linked");
  write_file(dir.path() / "elsewhere.html", "x");
  stdfs::create_symlink(dir.path() / "elsewhere.html", dir.path() / "linked" / "index.html");
  EXPECT_EQ(kind(dir.path() / "linked"), StartupError::InvalidWebDirectory);
}

TEST(LaunchPaths, ReadyFile) {
  TempDir dir;
  const auto private_dir = dir.path() / "private";
  stdfs::create_directories(private_dir / "sub");
  stdfs::create_directories(dir.path() / "outside");
  stdfs::create_symlink(private_dir / "sub", private_dir / "link");
  write_file(private_dir / "taken.json", "x");
  stdfs::create_symlink(private_dir / "nowhere", private_dir / "dangling.json");

  EXPECT_EQ(*launch_paths::check_ready_file(private_dir / "sub" / "ready.json", private_dir),
            private_dir / "sub" / "ready.json");
  const auto kind = [&](const stdfs::path& path) {
    return launch_paths::check_ready_file(path, private_dir).error().kind();
  };
  for (const auto& path : std::vector<stdfs::path>{"ready.json", private_dir / "." / "r.json",
                                                   private_dir / "sub" / ".." / "r.json", private_dir / "link" / "r.json",
                                                   dir.path() / "outside" / "r.json", private_dir / "missing" / "r.json",
                                                   stdfs::path(private_dir.native() + "/")}) {
    EXPECT_EQ(kind(path), StartupError::InvalidReadyFile) << path;
  }
  EXPECT_EQ(kind(private_dir / "taken.json"), StartupError::ReadyFileExists);
  EXPECT_EQ(kind(private_dir / "dangling.json"), StartupError::ReadyFileExists);
}

TEST(ReadyFile, PublishedWholeAndRemovedOnlyWhenUnchanged) {
  TempDir dir;
  const auto path = dir.path() / "ready.json";
  const ready_file::ReadyRecord record{"http://127.0.0.1:5/#token=" + std::string(64, 'c'), "proj", "/work/\"w\"",
                                       "service-" + std::string(32, '1')};
  {
    auto guard = ready_file::publish(path, record);
    ASSERT_TRUE(guard);
    EXPECT_EQ(read_file(path), R"({"url":"http://127.0.0.1:5/#token=)" + std::string(64, 'c') +
                                   R"(","project_id":"proj","workspace":"/work/\"w\"","service_id":"service-)" +
                                   std::string(32, '1') + R"("})");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ready.json"});
    // A second publication never replaces the first.
    EXPECT_EQ(ready_file::publish(path, record).error().kind(), StartupError::ReadyFileExists);
  }
  EXPECT_FALSE(stdfs::exists(path));

  {
    auto guard = ready_file::publish(path, record);
    ASSERT_TRUE(guard);
    write_file(path, "someone else's");
  }
  EXPECT_EQ(read_file(path), "someone else's");
  stdfs::remove(path);

  ready_file::ReadyRecord bad = record;
  bad.workspace = "/work/\xff";
  EXPECT_EQ(ready_file::publish(path, bad).error().kind(), StartupError::ReadyFileWriteFailed);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

class ServiceRecordTest : public ::testing::Test {
 protected:
  ServiceRecordTest() {
    private_dir = dir.path() / "private";
    stdfs::create_directories(private_dir);
    input = {"proj", "/work/w", private_dir, "service-" + std::string(32, 'a'), private_dir / "ready.json",
             "/opt/korvelin/korvelin-web", {}};
  }
  TempDir dir;
  stdfs::path private_dir;
  service_record::WriteInput input;
  support::FakeClock clock{1'700'000'000'123};
};

TEST_F(ServiceRecordTest, WritesTheRecordWithSortedMembers) {
  ASSERT_TRUE(service_record::write(input, clock));
  EXPECT_EQ(read_file(private_dir / "web-service.json"),
            R"({"executable":"/opt/korvelin/korvelin-web","pid":)" + std::to_string(::getpid()) +
                R"(,"project_id":"proj","ready_file":")" + (private_dir / "ready.json").native() +
                R"(","schema_version":1,"service_id":"service-)" + std::string(32, 'a') +
                R"(","started_at_ms":1700000000123,"web_dir":"","workspace":"/work/w"})");
  // The same project and workspace: replaced.
  input.service_id = "service-" + std::string(32, 'b');
  ASSERT_TRUE(service_record::write(input, clock));
  EXPECT_NE(read_file(private_dir / "web-service.json").find(input.service_id), std::string::npos);
  EXPECT_EQ(names_in(private_dir), std::vector<std::string>{"web-service.json"});
}

TEST_F(ServiceRecordTest, NeverReplacesARecordThatIsNotOurs) {
  const auto path = private_dir / "web-service.json";
  for (const std::string existing :
       {R"({"schema_version":1,"project_id":"other","workspace":"/work/w"})",
        R"({"schema_version":1,"project_id":"proj","workspace":"/work/other"})",
        R"({"schema_version":2,"project_id":"proj","workspace":"/work/w"})",
        R"({"schema_version":1.0,"project_id":"proj","workspace":"/work/w"})", "not json"}) {
    write_file(path, existing);
    const auto result = service_record::write(input, clock);
    ASSERT_FALSE(result) << existing;
    EXPECT_EQ(result.error().kind(), StartupError::ReadyFileExists) << existing;
    EXPECT_EQ(read_file(path), existing);
  }
  stdfs::remove(path);
  stdfs::create_directory(path);
  EXPECT_EQ(service_record::write(input, clock).error().kind(), StartupError::ReadyFileWriteFailed);
  support::FakeClock before_1970(-1);
  stdfs::remove(path);
  EXPECT_EQ(service_record::write(input, before_1970).error().kind(), StartupError::ReadyFileWriteFailed);
}

TEST(PrivateFiles, ReplacesWholeAndRefusesWhatIsNotAPlainRecord) {
  TempDir dir;
  const auto path = dir.path() / "record.json";
  ASSERT_TRUE(private_files::write_json_atomic(path, R"({"a":1})"));
  ASSERT_TRUE(private_files::write_json_atomic(path, R"({"a":2})"));
  EXPECT_EQ(read_file(path), R"({"a":2})");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"record.json"});

  const auto refused = [&](const std::function<void()>& arrange, const char* what) {
    stdfs::remove_all(path);
    arrange();
    const std::string before = stdfs::is_regular_file(path) ? read_file(path) : "";
    EXPECT_EQ(private_files::write_json_atomic(path, "{}"), std::unexpected(ServiceError::Storage)) << what;
    EXPECT_EQ(private_files::check_record_path(path), std::unexpected(ServiceError::Storage)) << what;
    if (!before.empty()) {
      EXPECT_EQ(read_file(path), before) << what;
    }
    for (const auto& name : names_in(dir.path())) EXPECT_FALSE(name.starts_with("web-record-")) << what;
  };
  refused([&] { stdfs::create_directory(path); }, "directory");
  refused([&] { write_file(dir.path() / "target", "t"); stdfs::create_symlink(dir.path() / "target", path); }, "link");
  refused([&] { write_file(path, "old"); stdfs::create_hard_link(path, dir.path() / "second"); }, "hard link");
  if (::geteuid() != 0) {
    refused([&] { write_file(path, "locked"); stdfs::permissions(path, stdfs::perms::none); }, "unreadable");
  }
  EXPECT_EQ(private_files::write_json_atomic(dir.path() / "missing-dir" / "r.json", "{}"),
            std::unexpected(ServiceError::Storage));
}

TEST(ServiceClock, BeforeAndAtTheEpoch) {
  support::FakeClock at_epoch(0);
  EXPECT_EQ(service_clock::now_ms(at_epoch), 0u);
  support::FakeClock before(-5);
  EXPECT_EQ(service_clock::now_ms(before), std::unexpected(ServiceError::Storage));
}

}  // namespace
}  // namespace korvelin::web
