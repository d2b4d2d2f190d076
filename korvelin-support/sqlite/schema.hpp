#pragma once
// What a database's schema holds, read from sqlite_master and
// pragma_table_xinfo: for migrations that check their work and for schema
// tests. SQLite's own objects (names beginning "sqlite_") are left out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-support/sqlite/connection.hpp"

namespace korvelin::support::sqlite {

struct ColumnInfo {
  std::string name;
  std::string type;  // as declared, e.g. "INTEGER"; empty when none was given
  bool not_null = false;
  std::optional<std::string> default_value;  // the default's SQL text
  int primary_key = 0;                        // position in the primary key from 1, 0 when not part of it
  // 0 an ordinary column, 2 a virtual generated column, 3 a stored one.
  int hidden = 0;
  bool operator==(const ColumnInfo&) const = default;
};

struct IndexInfo {
  std::string name;
  std::string table;
  std::string sql;  // the CREATE INDEX statement as stored
  bool operator==(const IndexInfo&) const = default;
};

// The names of the tables, in name order.
SqlResult<std::vector<std::string>> table_names(Connection& connection);
// The indexes that were created by statements (not those SQLite makes for
// PRIMARY KEY and UNIQUE constraints), in name order.
SqlResult<std::vector<IndexInfo>> indexes(Connection& connection);
// The columns of `table` in declaration order, generated ones included; an
// empty list when there is no such table.
SqlResult<std::vector<ColumnInfo>> table_columns(Connection& connection, std::string_view table);

}  // namespace korvelin::support::sqlite
