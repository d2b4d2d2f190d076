#pragma once
// The texts of the statements run on a connection, seen through SQLite's own
// trace, for tests that hold a code path to what it costs in SQL.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "korvelin-support/sqlite/connection.hpp"

namespace korvelin::collab::testing {

// Records while it lives; a trigger's program is not a statement of its own
// and is left out.
class StatementLog {
 public:
  explicit StatementLog(support::sqlite::Connection& connection) : handle_(connection.native_handle()) {
    sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
  }
  ~StatementLog() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  static int on_statement(unsigned, void* self, void*, void* text) {
    const std::string sql = static_cast<const char*>(text);
    if (!sql.starts_with("--")) static_cast<StatementLog*>(self)->texts_.push_back(sql);
    return 0;
  }
  sqlite3* handle_;
  std::vector<std::string> texts_;
};

}  // namespace korvelin::collab::testing
