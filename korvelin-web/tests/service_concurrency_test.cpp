#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "korvelin-support/json/value.hpp"
#include "korvelin-web/routes/errors.hpp"
#include "korvelin-web/service/concurrency.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web::service::concurrency {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::shared_ptr<ConcurrencySettings> load_ok(const TempDir& dir) {
  auto settings = load_settings(dir.path());
  EXPECT_TRUE(settings.has_value()) << (settings ? "" : std::string(routes::from_service_error(settings.error()).code));
  return settings ? *settings : nullptr;
}

// "ok", or the API code that the routes answer for the failure.
std::string code_of(const std::expected<json::Value, ServiceError>& result) {
  return result ? "ok" : std::string(routes::from_service_error(result.error()).code);
}

collab::admission_pool::Update change(std::string id, std::string expected,
                                      collab::admission_pool::ConcurrencyLimits limits = {}) {
  return collab::admission_pool::Update{std::move(id), std::move(expected), std::move(limits)};
}

TEST(ConcurrencySettings, MissingFileStartsAtVersionZero) {
  TempDir dir;
  auto settings = load_ok(dir);
  const auto view = read_view(*settings);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(json::dump(*view),
            std::string(R"({"usage":{"instances":[],"limits":{"instance_limits":[],"max_live_processes":null,)"
                        R"("runtime_limits":{}},"live_processes":0,"runtimes":{},"working_sessions":0},"version":"0"})"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "concurrency.json"));

  const auto first = update(*settings, change("c1", "0", {2u, {{"p", "i", 1}}, {}}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["version"], "1");
  EXPECT_EQ((*first)["usage"]["instances"][0]["limit"], 1);
  EXPECT_EQ(read_file(dir.path() / "concurrency.json"),
            R"({"version":1,"limits":{"max_live_processes":2,"instance_limits":)"
            R"([{"project_id":"p","instance_id":"i","max_concurrent":1}],"runtime_limits":{}},)"
            R"("commands":{"c1":{"command_id":"c1","expected_version":"0","limits":{"max_live_processes":2,)"
            R"("instance_limits":[{"project_id":"p","instance_id":"i","max_concurrent":1}],"runtime_limits":{}}}}})");
  EXPECT_EQ(settings->pool()->snapshot()->limits.max_live_processes, 2u);
}

TEST(ConcurrencySettings, UpdateChecksInOrder) {
  TempDir dir;
  auto settings = load_ok(dir);
  const std::string id512(512, 'c');
  struct Row {
    const char* what;
    collab::admission_pool::Update change;
    std::string code;
  };
  const Row rows[] = {
      {"command id of 513 bytes", change(std::string(513, 'c'), "x"), "invalid_request"},
      {"empty command id", change("", "0"), "invalid_request"},
      {"command id with a space", change("a b", "0"), "invalid_request"},
      {"command id with an ideographic space", change("a\u3000b", "0"), "invalid_request"},
      {"command id with a control character", change("a\tb", "0"), "invalid_request"},
      {"empty version", change("c", ""), "invalid_request"},
      {"two zeros", change("c", "00"), "invalid_request"},
      {"leading zero", change("c", "07"), "invalid_request"},
      {"sign", change("c", "+3"), "invalid_request"},
      {"negative", change("c", "-1"), "invalid_request"},
      {"space", change("c", " 0"), "invalid_request"},
      {"2^64", change("c", "18446744073709551616"), "invalid_request"},
      {"2^64 - 1 is well formed but stale", change("c", "18446744073709551615"), "version_conflict"},
      {"global cap 0", change("c", "0", {0u, {}, {}}), "invalid_request"},
      {"instance cap 0", change("c", "0", {std::nullopt, {{"p", "i", 0}}, {}}), "invalid_request"},
      {"runtime cap 0", change("c", "0", {std::nullopt, {}, {{"codex", 0}}}), "invalid_request"},
      {"blank instance id", change("c", "0", {std::nullopt, {{"p", " ", 1}}, {}}), "invalid_request"},
      {"instance id of 513 bytes", change("c", "0", {std::nullopt, {{"p", std::string(513, 'i'), 1}}, {}}),
       "invalid_request"},
      {"pair twice", change("c", "0", {std::nullopt, {{"p", "i", 1}, {"p", "i", 2}}, {}}), "invalid_request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(code_of(update(*settings, row.change)), row.code);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "concurrency.json"));  // nothing was accepted
  EXPECT_EQ(code_of(update(*settings, change(id512, "0"))), "ok");        // 512 bytes is an identifier
}

TEST(ConcurrencySettings, RepeatsAndConflicts) {
  TempDir dir;
  auto settings = load_ok(dir);
  ASSERT_TRUE(update(*settings, change("a", "0", {3u, {}, {}})).has_value());
  const std::string after_first = read_file(dir.path() / "concurrency.json");

  // The same change again: 200 with the current state, nothing written.
  const auto repeat = update(*settings, change("a", "0", {3u, {}, {}}));
  ASSERT_TRUE(repeat.has_value());
  EXPECT_EQ((*repeat)["version"], "1");
  EXPECT_EQ(read_file(dir.path() / "concurrency.json"), after_first);

  EXPECT_EQ(code_of(update(*settings, change("a", "0", {4u, {}, {}}))), "idempotency_conflict");
  EXPECT_EQ(code_of(update(*settings, change("a", "+0", {3u, {}, {}}))), "invalid_request");
  EXPECT_EQ(code_of(update(*settings, change("b", "0"))), "version_conflict");

  ASSERT_EQ(code_of(update(*settings, change("b", "1"))), "ok");
  // A repeat after a later change answers the later version.
  const auto late_repeat = update(*settings, change("a", "0", {3u, {}, {}}));
  ASSERT_TRUE(late_repeat.has_value());
  EXPECT_EQ((*late_repeat)["version"], "2");
  EXPECT_EQ(settings->pool()->snapshot()->limits.max_live_processes, std::nullopt);

  // The journal survives a restart.
  auto reloaded = load_ok(dir);
  EXPECT_EQ(code_of(update(*reloaded, change("a", "0", {9u, {}, {}}))), "idempotency_conflict");
  EXPECT_EQ((*read_view(*reloaded))["version"], "2");
}

TEST(ConcurrencySettings, LoadRefusesUnsafeOrMalformedFiles) {
  struct Row {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string code;
  };
  const std::string one_mib_of_json = [] {
    std::string text = R"({"version":5,"limits":{},"commands":{}})";
    text.append(1'048'576 - text.size(), ' ');
    return text;
  }();
  const Row rows[] = {
      {"a directory", [](const auto& p) { std::filesystem::create_directory(p); }, "storage_error"},
      {"a symbolic link",
       [](const auto& p) {
         write_file(p.parent_path() / "elsewhere.json", R"({"version":0,"limits":{}})");
         std::filesystem::create_symlink(p.parent_path() / "elsewhere.json", p);
       },
       "storage_error"},
      {"a hard-linked file",
       [](const auto& p) {
         write_file(p, R"({"version":0,"limits":{}})");
         std::filesystem::create_hard_link(p, p.parent_path() / "second-name.json");
       },
       "storage_error"},
      {"1,048,577 bytes", [&](const auto& p) { write_file(p, one_mib_of_json + " "); }, "storage_error"},
      {"not JSON", [](const auto& p) { write_file(p, "{"); }, "storage_error"},
      {"an unknown member", [](const auto& p) { write_file(p, R"({"version":0,"limits":{},"x":1})"); },
       "storage_error"},
      {"an array of four", [](const auto& p) { write_file(p, R"([0,{},{},1])"); }, "storage_error"},
      {"a version as text", [](const auto& p) { write_file(p, R"({"version":"0","limits":{}})"); },
       "storage_error"},
      {"limits that break the rules",
       [](const auto& p) { write_file(p, R"({"version":0,"limits":{"max_live_processes":0}})"); },
       "invalid_request"},
      {"exactly 1,048,576 bytes", [&](const auto& p) { write_file(p, one_mib_of_json); }, "ok"},
      {"an array of version and limits", [](const auto& p) { write_file(p, R"([4,{"max_live_processes":1}])"); },
       "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    row.make(dir.path() / "concurrency.json");
    const auto loaded = load_settings(dir.path());
    EXPECT_EQ(loaded ? "ok" : std::string(routes::from_service_error(loaded.error()).code), row.code);
  }
}

TEST(ConcurrencySettings, FullJournalDropsItsOldestEntries) {
  TempDir dir;
  // A journal that fills the file to just under its limit.
  const std::string padding(500, 'x');
  collab::admission_pool::Saved saved;
  const auto add = [&](std::uint64_t v) {
    const std::string id = "cmd-" + std::to_string(v) + "-" + padding;
    saved.commands.emplace(id, collab::admission_pool::Update{id, std::to_string(v), {}});
    saved.version = v + 1;
  };
  for (std::uint64_t v = 0; v < 900; ++v) add(v);
  while (json::to_text(saved).size() < 1'048'576 - 2'000) add(saved.version);
  const std::string text = json::to_text(saved);
  const std::string last = "cmd-" + std::to_string(saved.version - 1) + "-" + padding;
  write_file(dir.path() / "concurrency.json", text);

  auto settings = load_ok(dir);
  const std::string newest = "newest";
  collab::admission_pool::ConcurrencyLimits wide{7u, {}, {}};  // large enough not to fit beside the whole journal
  for (char c = 'a'; c <= 'z'; ++c) wide.runtime_limits.emplace(std::string(100, c), 1);
  const std::string current = std::to_string(saved.version);
  ASSERT_EQ(code_of(update(*settings, change(newest, current, wide))), "ok");
  const std::string stored = read_file(dir.path() / "concurrency.json");
  EXPECT_LE(stored.size(), 1'048'576u);
  const auto reread = json::from_text<collab::admission_pool::Saved>(stored);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->version, saved.version + 1);
  EXPECT_TRUE(reread->commands.contains(newest));
  EXPECT_FALSE(reread->commands.contains("cmd-0-" + padding));   // the oldest went
  EXPECT_TRUE(reread->commands.contains(last));  // recent ones stay

  // A retried dropped command meets the version check; it never applies twice.
  EXPECT_EQ(code_of(update(*settings, change("cmd-0-" + padding, "0"))), "version_conflict");
  EXPECT_EQ(code_of(update(*settings, change(newest, current, wide))), "ok");
}

TEST(ConcurrencySettings, PoisonedLockAnswersStorageError) {
  TempDir dir;
  auto settings = load_ok(dir);
  settings->poison_for_test();
  EXPECT_EQ(code_of(read_view(*settings)), "storage_error");
  EXPECT_EQ(code_of(update(*settings, change("a", "0"))), "storage_error");
}

TEST(ConcurrencySettings, FailedWriteChangesNothing) {
  TempDir dir;
  auto settings = load_ok(dir);
  std::filesystem::create_directory(dir.path() / "concurrency.json");  // the record's place is taken
  EXPECT_EQ(code_of(update(*settings, change("a", "0", {5u, {}, {}}))), "storage_error");
  EXPECT_EQ((*read_view(*settings))["version"], "0");
  EXPECT_EQ(settings->pool()->snapshot()->limits.max_live_processes, std::nullopt);
  std::filesystem::remove(dir.path() / "concurrency.json");
  EXPECT_EQ(code_of(update(*settings, change("a", "0", {5u, {}, {}}))), "ok");
}

}  // namespace
}  // namespace korvelin::web::service::concurrency
