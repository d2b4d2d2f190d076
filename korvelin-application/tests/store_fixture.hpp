#pragma once
// Shared by the task store tests: a temporary conversation directory, stores
// opened in it, raw connections that go around the store, and files of older
// schema versions built from the migration steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "korvelin-application/sqlite/migration.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::application::sqlite::testing {

namespace db = korvelin::support::sqlite;
using TempDir = korvelin::support::sqlite::testing::TempDir;
using vocab::ApplicationError;

inline constexpr std::string_view kProject = "project-1";

template <class T>
::testing::AssertionResult ok(const Result<T>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << vocab::application_error_text(result.error());
}

// The error of a failed result, or a note that it succeeded.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("success") : vocab::application_error_text(result.error());
}

inline db::Connection raw(const std::string& path) {
  return korvelin::support::sqlite::testing::open_file(path);
}

inline TaskStore open_store(const std::string& path, std::string_view project = kProject) {
  auto store = open(path, std::string(project));
  EXPECT_TRUE(ok(store));
  return std::move(store).value();
}

// A task store of `version` (1 to 11) for `project`, as an older program
// left it: the layout of that version, its header values, its project row and
// the history rows that version knew.
inline void make_older_store(const std::string& path, std::uint32_t version, std::string_view project = kProject) {
  db::Connection connection = raw(path);
  for (std::uint32_t step = 1; step <= version; ++step) {
    ASSERT_TRUE(korvelin::support::sqlite::testing::ok(connection.execute_script(migration::step_script(step))));
  }
  ASSERT_TRUE(korvelin::support::sqlite::testing::ok(
      connection.execute("INSERT INTO project(singleton,id) VALUES(1,?1)", project)));
  for (std::uint32_t reached = 2; reached <= version; ++reached) {
    ASSERT_TRUE(korvelin::support::sqlite::testing::ok(connection.execute(
        "INSERT INTO schema_migrations(version,from_version,backup_path) VALUES(?1,?2,NULL)", reached, reached - 1)));
  }
  ASSERT_TRUE(korvelin::support::sqlite::testing::ok(connection.set_application_id(migration::kApplicationId)));
  ASSERT_TRUE(korvelin::support::sqlite::testing::ok(connection.set_user_version(version)));
}

inline std::int64_t user_version(const std::string& path) {
  db::Connection connection = raw(path);
  return connection.read_i64(db::Pragma::UserVersion).value();
}

}  // namespace korvelin::application::sqlite::testing
