#include "korvelin-support/sqlite/schema.hpp"

#include <tuple>

namespace korvelin::support::sqlite {

SqlResult<std::vector<std::string>> table_names(Connection& connection) {
  return connection.query_all<std::string>(
      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
}

SqlResult<std::vector<IndexInfo>> indexes(Connection& connection) {
  KV_TRY(auto rows, (connection.query_all<std::string, std::string, std::string>(
                        "SELECT name,tbl_name,sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name")));
  std::vector<IndexInfo> out;
  out.reserve(rows.size());
  for (auto& [name, table, sql] : rows) out.push_back(IndexInfo{std::move(name), std::move(table), std::move(sql)});
  return out;
}

SqlResult<std::vector<ColumnInfo>> table_columns(Connection& connection, std::string_view table) {
  KV_TRY(auto rows, (connection.query_all<std::string, std::string, bool, std::optional<std::string>, int, int>(
                        "SELECT name,type,\"notnull\",dflt_value,pk,hidden FROM pragma_table_xinfo(?1) ORDER BY cid",
                        table)));
  std::vector<ColumnInfo> out;
  out.reserve(rows.size());
  for (auto& [name, type, not_null, default_value, primary_key, hidden] : rows) {
    out.push_back(ColumnInfo{std::move(name), std::move(type), not_null, std::move(default_value), primary_key, hidden});
  }
  return out;
}

}  // namespace korvelin::support::sqlite
