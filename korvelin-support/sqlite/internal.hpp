#pragma once
// Internals shared by the sources of this folder only; no other code
// includes this header.
#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "korvelin-support/sqlite/error.hpp"
#include "korvelin-support/sqlite/statement.hpp"

namespace korvelin::support::sqlite::detail {

// The failure SQLite reported with result code `rc` on `db` (the message is
// SQLite's own when it belongs to this code).
Error sqlite_error(sqlite3* db, int rc);

struct CacheEntry {
  Statement statement;
  bool in_use = false;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Lives behind a pointer so that a Connection can move while statement
// handles and transactions refer to it.
struct State {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, std::unique_ptr<CacheEntry>, TextHash, std::equal_to<>> cache;
  std::size_t handles_out = 0;
};

}  // namespace korvelin::support::sqlite::detail
