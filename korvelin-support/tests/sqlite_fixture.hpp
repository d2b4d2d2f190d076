#pragma once
// Shared by the SQLite tests: a temporary directory and short ways to open
// connections and check results.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "korvelin-support/sqlite/connection.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace korvelin::support::sqlite::testing {

// The shared temporary directory, with database paths as text.
class TempDir : public korvelin::test::TempDir {
 public:
  std::string file(std::string_view name) const { return (path() / std::string(name)).string(); }
  std::string text() const { return path().string(); }
  // The names in the directory (for "nothing else was left behind").
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path())) out.insert(entry.path().filename().string());
    return out;
  }
};

template <class T>
::testing::AssertionResult ok(const SqlResult<T>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().describe();
}

// The failure's condition, or a note that there was none.
template <class T>
std::string condition_of(const SqlResult<T>& result) {
  return result ? std::string("success") : std::string(condition_name(result.error().condition));
}

inline Connection open_file(const std::string& path, std::chrono::milliseconds busy_timeout = std::chrono::milliseconds{0}) {
  auto connection = Connection::open(path, OpenOptions{.busy_timeout = busy_timeout});
  EXPECT_TRUE(ok(connection));
  return std::move(connection).value();
}

}  // namespace korvelin::support::sqlite::testing
