#include "korvelin-support/sqlite/statement.hpp"

#include <sqlite3.h>

#include "korvelin-support/sqlite/internal.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::support::sqlite {

namespace detail {
Error out_of_range(std::string message) { return Error{Condition::OutOfRange, 0, 0, std::move(message)}; }
}  // namespace detail

namespace {

Error column_type_error(std::string message) { return Error{Condition::ColumnType, 0, 0, std::move(message)}; }

const char* kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer: return "INTEGER";
    case ColumnKind::Float: return "REAL";
    case ColumnKind::Text: return "TEXT";
    case ColumnKind::Blob: return "BLOB";
    case ColumnKind::Null: return "NULL";
  }
  return "?";
}

Error wrong_kind(int index, ColumnKind found, const char* wanted) {
  return column_type_error("column " + std::to_string(index) + " is " + kind_name(found) + ", not " + wanted);
}

}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// A failure reported by finalize repeats the last step's failure, which the
// step already returned.
Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

SqlResult<void> Statement::check_parameter_count(std::size_t supplied) const {
  const auto declared = static_cast<std::size_t>(parameter_count());
  if (supplied == declared) return {};
  return std::unexpected(Error{Condition::ParameterCount, 0, 0,
                               std::to_string(supplied) + " values for " + std::to_string(declared) + " parameters"});
}

namespace {
SqlResult<void> bind_outcome(sqlite3_stmt* stmt, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(detail::sqlite_error(sqlite3_db_handle(stmt), rc));
}

SqlResult<void> bind_utf8(sqlite3_stmt* stmt, int index, std::string_view value) {
  return bind_outcome(stmt, sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
}  // namespace

SqlResult<void> Statement::bind_null(int index) { return bind_outcome(stmt_, sqlite3_bind_null(stmt_, index)); }

SqlResult<void> Statement::bind_i64(int index, std::int64_t value) {
  return bind_outcome(stmt_, sqlite3_bind_int64(stmt_, index, value));
}

SqlResult<void> Statement::bind_double(int index, double value) {
  return bind_outcome(stmt_, sqlite3_bind_double(stmt_, index, value));
}

SqlResult<void> Statement::bind_text(int index, std::string_view value) {
  // A text that is not UTF-8 would be stored but could never be read back.
  if (!utf8::valid(value)) return std::unexpected(Error{Condition::InvalidText, 0, 0, "bound text is not UTF-8"});
  return bind_utf8(stmt_, index, value);
}

SqlResult<void> Statement::bind_text(int index, const utf8::CheckedText& value) {
  return bind_utf8(stmt_, index, value.view());
}

SqlResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // An empty span may carry a null pointer, which SQLite would bind as NULL.
  static constexpr std::uint8_t empty = 0;
  const void* data = value.empty() ? &empty : value.data();
  return bind_outcome(stmt_, sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error error = detail::sqlite_error(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

void Statement::reset() {
  // reset() repeats the last step's failure, which step() already returned.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqlResult<ColumnKind> Statement::column_kind(int index) const {
  if (index < 0 || index >= column_count()) {
    return std::unexpected(column_type_error("no column " + std::to_string(index)));
  }
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnKind::Integer;
    case SQLITE_FLOAT: return ColumnKind::Float;
    case SQLITE_TEXT: return ColumnKind::Text;
    case SQLITE_BLOB: return ColumnKind::Blob;
    default: return ColumnKind::Null;
  }
}

SqlResult<std::int64_t> Statement::column_i64(int index) const {
  KV_TRY(const ColumnKind kind, column_kind(index));
  if (kind != ColumnKind::Integer) return std::unexpected(wrong_kind(index, kind, "INTEGER"));
  return sqlite3_column_int64(stmt_, index);
}

SqlResult<double> Statement::column_double(int index) const {
  KV_TRY(const ColumnKind kind, column_kind(index));
  if (kind != ColumnKind::Float && kind != ColumnKind::Integer) {
    return std::unexpected(wrong_kind(index, kind, "REAL"));
  }
  return sqlite3_column_double(stmt_, index);
}

SqlResult<UncheckedText> Statement::column_unchecked_text(int index) const {
  KV_TRY(const ColumnKind kind, column_kind(index));
  if (kind != ColumnKind::Text) return std::unexpected(wrong_kind(index, kind, "TEXT"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return UncheckedText{std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)))};
}

SqlResult<std::string> Statement::column_text(int index) const {
  KV_TRY(UncheckedText text, column_unchecked_text(index));
  if (!utf8::valid(text.bytes)) {
    return std::unexpected(column_type_error("column " + std::to_string(index) + " is not UTF-8"));
  }
  return std::move(text.bytes);
}

SqlResult<Blob> Statement::column_blob(int index) const {
  KV_TRY(const ColumnKind kind, column_kind(index));
  if (kind != ColumnKind::Blob) return std::unexpected(wrong_kind(index, kind, "BLOB"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  return data ? Blob(data, data + size) : Blob{};
}

}  // namespace korvelin::support::sqlite
