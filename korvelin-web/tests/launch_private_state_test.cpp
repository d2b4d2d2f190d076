// What a start finds in its private state directory: the temporary files of
// a run that was killed mid-write are removed (only the service's own names,
// only plain files), a damaged record stops the start with its failure's
// fixed text and code and is left as found, and a private state directory
// named through a link gets the same answer from the ready-file check and
// the start-up receipt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-support/fs/write.hpp"
#include "korvelin-web/launch/launch_paths.hpp"
#include "korvelin-web/launch/startup_receipt.hpp"
#include "korvelin-web/tests/program_test_support.hpp"

namespace korvelin::web {
namespace {

namespace stdfs = std::filesystem;
using testing::file_text;
using testing::HeldPort;
using testing::Program;
using testing::SidecarDirs;

constexpr std::string_view kHex = "0123456789abcdef0123456789abcdef";

void put(const stdfs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StartInPrivateState, LeftoversOfAKilledWriteAreRemovedAndNothingElse) {
  SidecarDirs dirs;
  const stdfs::path& dir = dirs.private_dir();
  const std::string hex(kHex);
  // What a run killed between creating and renaming its temporary files
  // leaves: a record's, the ready file's and the browser page's.
  const std::vector<std::string> ours{"web-record-" + hex, ".web-ready-" + hex, ".korvelin-open-" + hex + ".html"};
  for (const auto& name : ours) put(dir / name, "{\"url\":\"http://127.0.0.1:1/#token=dead\"");
  // Names of other forms, and entries of the right name that are no plain
  // file, stay as they are.
  const std::vector<std::string> foreign_files{
      "web-record-" + hex.substr(1),         "web-record-" + hex + ".json", "web-record-0123456789ABCDEF0123456789ABCDEF",
      ".web-ready-" + hex + "0",             "x.web-ready-" + hex,          ".korvelin-open-" + hex,
      "notes.txt"};
  for (const auto& name : foreign_files) put(dir / name, "keep");
  const auto outside = dirs.root() / "outside.txt";
  put(outside, "outside");
  const std::string linked = "web-record-ffffffffffffffffffffffffffffffff";
  stdfs::create_symlink(outside, dir / linked);
  const std::string directory = ".web-ready-eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
  stdfs::create_directory(dir / directory);
  put(dir / directory / ("web-record-" + hex), "inside");
  // A ready file directory below the private one may be another service's
  // private state directory: its names are not this start's to judge.
  stdfs::create_directory(dir / "sub");
  put(dir / "sub" / (".web-ready-" + hex), "other");

  const auto ready = dir / "sub" / "ready.json";
  Program program(dirs.sidecar({"--port", "0", "--ready-file", ready.string(), "--parent-stdin"}),
                  KORVELIN_WEB_BINARY, dirs.root(), dirs.env());
  ASSERT_TRUE(program.wait_for_line()) << program.err();

  for (const auto& name : ours) EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / name))) << name;
  for (const auto& name : foreign_files) EXPECT_EQ(file_text(dir / name), "keep") << name;
  EXPECT_TRUE(stdfs::is_symlink(dir / linked));
  EXPECT_EQ(file_text(outside), "outside");
  EXPECT_EQ(file_text(dir / directory / ("web-record-" + hex)), "inside");
  EXPECT_EQ(file_text(dir / "sub" / (".web-ready-" + hex)), "other");

  program.close_stdin();
  EXPECT_EQ(program.wait(), 0) << program.err();
  // The run itself leaves none of its own behind; the planted link and
  // directory stay.
  for (const auto& name : names_in(dir)) {
    const bool temporary = support::fs::is_temporary_name(name, "web-record-") ||
                           support::fs::is_temporary_name(name, ".web-ready-") ||
                           support::fs::is_temporary_name(name, ".korvelin-open-", ".html");
    EXPECT_TRUE(!temporary || name == linked || name == directory) << name;
  }
}

// A record damaged by a crash or a failing disk: the start stops with the
// failure its reader gives, leaves the file as it found it, writes the
// receipt, and no ready file.
TEST(StartInPrivateState, DamagedRecordsStopTheStartAndStayAsFound) {
  struct Row {
    std::string file;
    std::string bytes;
    std::string err;
    std::string code;
  };
  const std::string service_record = "{\"executable\":\"/usr/bin/korvelin-web\",\"pid\":7,\"project_id\":\"pr";
  const std::string last_shutdown = "{\"service_id\":\"service-" + std::string(kHex) + "\",\"command_id\":\"x";
  for (const Row& row : std::vector<Row>{
           {"web-service.json", service_record, "ready-file already exists; choose a new filename", "ready_file_exists"},
           {"web-service.json", "", "ready-file already exists; choose a new filename", "ready_file_exists"},
           {"web-last-shutdown.json", last_shutdown, "could not publish the private launch information",
            "ready_file_write_failed"},
           {"web-last-shutdown.json", "", "could not publish the private launch information",
            "ready_file_write_failed"},
           {"concurrency.json", "{\"version\":\"3\",\"limits\":{", "[storage_error]: 无法读取或保存状态，请检查服务后重试。",
            "storage_error"},
           {".korvelin-private.json", "{\"schema_version\":1,\"proj",
            "workspace ownership metadata requires reconciliation", "workspace_error"},
       }) {
    SCOPED_TRACE(row.file + " holding " + row.bytes);
    SidecarDirs dirs;
    const stdfs::path& dir = dirs.private_dir();
    put(dir / row.file, row.bytes);
    const auto ready = dir / "ready.json";
    Program program(dirs.sidecar({"--port", "0", "--ready-file", ready.string()}), KORVELIN_WEB_BINARY, dirs.root(),
                    dirs.env());
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), "Korvelin: " + row.err + "\n");
    EXPECT_EQ(file_text(dir / row.file), row.bytes);
    EXPECT_FALSE(stdfs::exists(ready));
    EXPECT_NE(file_text(dir / "ready.json.startup-error.json").find("\"code\":\"" + row.code + "\""),
              std::string::npos);
    for (const auto& name : names_in(dir)) EXPECT_FALSE(name.starts_with("web-record-")) << name;
  }
}

// The private state directory named through a link: a ready file reached
// through the link is refused by the launch and gets no receipt; one named
// by its real path is accepted, and a later failure leaves its receipt.
TEST(StartInPrivateState, ALinkedPrivateStateGetsOneAnswerFromCheckAndReceipt) {
  SidecarDirs dirs;
  const stdfs::path& dir = dirs.private_dir();
  const auto link = dirs.root() / "state-link";
  stdfs::create_directory_symlink(dir, link);
  stdfs::create_directory(dir / "sub");
  stdfs::create_directory_symlink(dir / "sub", dir / "sub-link");
  const std::string refused = "Korvelin: ready-file must be a new absolute file inside the private state directory\n";

  struct Row {
    stdfs::path private_state;
    stdfs::path ready_file;
    std::optional<stdfs::path> receipt;  // where the receipt lands; none: no receipt anywhere
  };
  HeldPort held;
  for (const Row& row : std::vector<Row>{
           {link, link / "a.json", std::nullopt},
           {dir, link / "b.json", std::nullopt},
           {link, dir / "sub-link" / "c.json", std::nullopt},
           {link, dir / "d.json", dir / "d.json.startup-error.json"},
           {link, dir / "sub" / "e.json", dir / "sub" / "e.json.startup-error.json"},
       }) {
    SCOPED_TRACE(row.private_state.string() + " with " + row.ready_file.string());
    Program program(dirs.sidecar({"--port", held.port(), "--ready-file", row.ready_file.string()}, row.private_state),
                    KORVELIN_WEB_BINARY, dirs.root(), dirs.env());
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(program.out(), "");
    if (row.receipt) {
      EXPECT_EQ(program.err(), "Korvelin: could not bind the loopback HTTP port\n");
      EXPECT_NE(file_text(*row.receipt).find("\"code\":\"listen_failed\""), std::string::npos);
    } else {
      EXPECT_EQ(program.err(), refused);
      for (const auto& level : {dir, dir / "sub"}) {
        for (const auto& name : names_in(level)) EXPECT_FALSE(name.ends_with(".startup-error.json")) << name;
      }
    }
  }
}

// The same agreement without a start, over more placements: whatever the
// ready-file check accepts gets a receipt in that directory, and whatever it
// refuses gets none.
TEST(StartInPrivateState, ReceiptWriterAndReadyFileCheckAgree) {
  SidecarDirs dirs;
  const stdfs::path& dir = dirs.private_dir();
  const auto link = dirs.root() / "state-link";
  stdfs::create_directory_symlink(dir, link);
  stdfs::create_directories(dir / "sub" / "deeper");
  stdfs::create_directory_symlink(dir / "sub", dir / "sub-link");
  stdfs::create_directory(dirs.root() / "elsewhere");
  stdfs::create_directory_symlink(dirs.root() / "elsewhere", dir / "out-link");

  struct Row {
    stdfs::path private_state;
    stdfs::path ready_file;
    bool accepted;
  };
  int n = 0;
  for (const Row& row : std::vector<Row>{
           {dir, dir / "r.json", true},
           {dir, dir / "sub" / "deeper" / "r.json", true},
           {link, dir / "r.json", true},
           {link, dir / "sub" / "r.json", true},
           {link, link / "r.json", false},
           {link, link / "sub" / "r.json", false},
           {dir, link / "r.json", false},
           {dir, dir / "sub-link" / "r.json", false},
           {dir, dir / "out-link" / "r.json", false},
           {dir, dirs.root() / "elsewhere" / "r.json", false},
           {dir, dir / "missing" / "r.json", false},
       }) {
    SCOPED_TRACE(row.private_state.string() + " with " + row.ready_file.string());
    // A fresh name per row: a receipt is never written twice.
    const auto ready = row.ready_file.parent_path() / ("r" + std::to_string(++n) + ".json");
    launch::LaunchConfig config;
    config.workspace = dirs.workspace();
    config.private_state = row.private_state;
    config.project_id = "proj";
    config.ready_file = ready;
    const auto checked = launch::launch_paths::check_ready_file(ready, stdfs::canonical(row.private_state));
    const auto written = launch::startup_receipt::write(config, launch::StartupError::ListenFailed);
    EXPECT_EQ(checked.has_value(), row.accepted);
    ASSERT_EQ(written.has_value(), row.accepted);
    if (row.accepted) {
      ASSERT_TRUE(written->has_value());
      EXPECT_EQ(**written, checked->parent_path() / (ready.filename().string() + ".startup-error.json"));
      EXPECT_TRUE(stdfs::is_regular_file(**written));
    } else {
      EXPECT_EQ(checked.error(), launch::StartupError(launch::StartupError::InvalidReadyFile));
    }
  }
}

}  // namespace
}  // namespace korvelin::web
