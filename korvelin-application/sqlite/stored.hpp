#pragma once
// Reading the JSON records kept in the task store's record columns: a text
// that no longer reads as its record is damage to the store (CorruptStore),
// never a missing value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::application::sqlite {

template <class T>
Result<T> read_stored(std::string_view text) {
  auto record = json::from_text<T>(text);
  if (!record) return std::unexpected(ApplicationError(ApplicationError::Kind::CorruptStore));
  return std::move(*record);
}

// The record in the one text column of the first row of `sql`; none without
// a row.
template <class T, class... Ps>
Result<std::optional<T>> query_stored(db::Connection& connection, std::string_view sql, const Ps&... params) {
  KV_TRY(std::optional<std::string> text, mapped(connection.query_optional<std::string>(sql, params...)));
  if (!text) return std::optional<T>{};
  KV_TRY(T record, read_stored<T>(*text));
  return std::optional<T>{std::move(record)};
}

// The records of every row of `sql`; the first that does not read fails all.
template <class T, class... Ps>
Result<std::vector<T>> query_all_stored(db::Connection& connection, std::string_view sql, const Ps&... params) {
  KV_TRY(const std::vector<std::string> texts, mapped(connection.query_all<std::string>(sql, params...)));
  std::vector<T> records;
  records.reserve(texts.size());
  for (const std::string& text : texts) {
    KV_TRY(T record, read_stored<T>(text));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace korvelin::application::sqlite
