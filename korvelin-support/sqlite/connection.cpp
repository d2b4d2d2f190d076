#include "korvelin-support/sqlite/connection.hpp"

#include <sqlite3.h>

#include <cassert>
#include <climits>
#include <utility>

#include "korvelin-support/sqlite/internal.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::support::sqlite {

static_assert(static_cast<std::uint32_t>(OpenFlags::ReadOnly) == SQLITE_OPEN_READONLY);
static_assert(static_cast<std::uint32_t>(OpenFlags::ReadWrite) == SQLITE_OPEN_READWRITE);
static_assert(static_cast<std::uint32_t>(OpenFlags::Create) == SQLITE_OPEN_CREATE);
static_assert(static_cast<std::uint32_t>(OpenFlags::Uri) == SQLITE_OPEN_URI);
static_assert(static_cast<std::uint32_t>(OpenFlags::NoMutex) == SQLITE_OPEN_NOMUTEX);
static_assert(static_cast<std::uint32_t>(OpenFlags::NoFollow) == SQLITE_OPEN_NOFOLLOW);

namespace detail {

Error sqlite_error(sqlite3* db, int rc) {
  // The connection's message describes its latest failure, which is not
  // always the one being reported (a failed step reported by a later call).
  const bool own = db != nullptr && sqlite3_extended_errcode(db) == rc;
  return Error{Condition::Sqlite, rc, 0, own ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
}

}  // namespace detail

namespace {

// SQLite takes a text's length as a signed 32-bit count.
constexpr std::size_t kMaxSqlBytes = 2147483647;
// The stores' texts are constants, so the cache stays far below this; the
// bound only keeps a misuse from growing it without end.
constexpr std::size_t kCacheCapacity = 512;

Error closed_error() { return Error{Condition::Closed, 0, 0, "the connection is closed"}; }

Error in_use_error() {
  return Error{Condition::StatementsInUse, 0, 0, "a statement handle of this connection is still out"};
}

SqlResult<void> check_sql_size(std::string_view sql) {
  if (sql.size() < kMaxSqlBytes) return {};
  return std::unexpected(Error{Condition::Sqlite, SQLITE_TOOBIG, 0, "SQL text of 2^31-1 bytes or more"});
}

SqlResult<void> check_sql_text(std::string_view sql) {
  KV_TRY_VOID(check_sql_size(sql));
  // SQLite stops reading at a NUL, which would hide the rest of the text.
  if (sql.find('\0') != std::string_view::npos) {
    return std::unexpected(Error{Condition::InvalidText, 0, 0, "SQL text holds a NUL byte"});
  }
  if (!utf8::valid(sql)) return std::unexpected(Error{Condition::InvalidText, 0, 0, "SQL text is not UTF-8"});
  return {};
}

// True when `rest` holds only white space, semicolons and comments, none of
// which SQLite would compile into a statement.
bool only_trivia(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++i;
    } else if (rest.substr(i, 2) == "--") {
      const auto end = rest.find('\n', i);
      i = end == std::string_view::npos ? rest.size() : end + 1;
    } else if (rest.substr(i, 2) == "/*") {
      // An unterminated block comment runs to the end of the text.
      const auto end = rest.find("*/", i + 2);
      i = end == std::string_view::npos ? rest.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

bool absolute_with_file_name(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return !name.empty() && name != "." && name != "..";
}

SqlResult<sqlite3*> open_raw(const std::string& path, OpenFlags flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, static_cast<int>(flags), nullptr);
  if (rc != SQLITE_OK) {
    Error error = db ? detail::sqlite_error(db, sqlite3_extended_errcode(db)) : detail::sqlite_error(nullptr, rc);
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return db;
}

}  // namespace

// --- statements --------------------------------------------------------------

StatementHandle::StatementHandle(detail::State* state, detail::CacheEntry* entry, Statement* cached)
    : state_(state), entry_(entry), current_(cached) {
  entry_->in_use = true;
  ++state_->handles_out;
}

StatementHandle::StatementHandle(detail::State* state, Statement owned)
    : state_(state), owned_(std::move(owned)), current_(&owned_) {
  ++state_->handles_out;
}

StatementHandle::StatementHandle(StatementHandle&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      owned_(std::move(other.owned_)),
      current_(entry_ ? std::exchange(other.current_, nullptr) : &owned_) {
  other.current_ = nullptr;
}

StatementHandle::~StatementHandle() {
  if (state_ == nullptr) return;
  if (entry_ != nullptr) {
    entry_->statement.reset();
    entry_->in_use = false;
  }
  --state_->handles_out;
}

SqlResult<Statement> Connection::compile(sqlite3* db, std::string_view sql) {
  KV_TRY_VOID(check_sql_text(sql));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return std::unexpected(detail::sqlite_error(db, rc));
  if (raw == nullptr) return std::unexpected(Error{Condition::NoStatement, 0, 0, "the SQL text holds no statement"});
  if (tail != nullptr && !only_trivia(sql.substr(static_cast<std::size_t>(tail - sql.data())))) {
    sqlite3_finalize(raw);
    return std::unexpected(Error{Condition::SecondStatement, 0, 0, "the SQL text holds a second statement"});
  }
  return Statement(raw);
}

SqlResult<StatementHandle> Connection::prepare_in(detail::State* state, std::string_view sql) {
  if (state == nullptr || state->db == nullptr) return std::unexpected(closed_error());
  // Before the lookup: hashing a huge text would already cost its length.
  KV_TRY_VOID(check_sql_size(sql));
  auto& cache = state->cache;
  const auto found = cache.find(sql);
  if (found != cache.end() && !found->second->in_use) {
    return StatementHandle(state, found->second.get(), &found->second->statement);
  }
  KV_TRY(Statement statement, compile(state->db, sql));
  // The same text is already running further up the stack: a private copy
  // keeps the two from resetting each other.
  if (found != cache.end()) return StatementHandle(state, std::move(statement));
  if (cache.size() >= kCacheCapacity) std::erase_if(cache, [](const auto& item) { return !item.second->in_use; });
  auto entry = std::make_unique<detail::CacheEntry>(detail::CacheEntry{std::move(statement), false});
  detail::CacheEntry* raw = entry.get();
  cache.emplace(std::string(sql), std::move(entry));
  return StatementHandle(state, raw, &raw->statement);
}

SqlResult<void> Connection::run_in(detail::State* state, std::string_view sql) {
  KV_TRY(StatementHandle statement, prepare_in(state, sql));
  while (true) {
    KV_TRY(const bool has_row, statement->step());
    if (!has_row) return {};
  }
}

SqlResult<StatementHandle> Connection::prepare(std::string_view sql) { return prepare_in(state_.get(), sql); }

SqlResult<std::uint64_t> Connection::finish_execute(Statement& statement) {
  // A writing statement with result rows (RETURNING) has done its writing by
  // the time its first row shows; refusing it only then would report a
  // failure for a change that stays. It is refused before it runs.
  if (statement.column_count() > 0 && sqlite3_stmt_readonly(statement.native_handle()) == 0) {
    return std::unexpected(Error{Condition::RowFromExecute, 0, 0, "a statement with result rows run as an execution"});
  }
  KV_TRY(const bool has_row, statement.step());
  if (has_row) return std::unexpected(Error{Condition::RowFromExecute, 0, 0, "the execution produced a row"});
  return static_cast<std::uint64_t>(sqlite3_changes64(state_->db));
}

SqlResult<void> Connection::execute_uncached(const std::string& sql) {
  if (!state_ || state_->db == nullptr) return std::unexpected(closed_error());
  KV_TRY(Statement statement, compile(state_->db, sql));
  KV_TRY_VOID(statement.bind_all());
  KV_TRY_VOID(finish_execute(statement));
  return {};
}

SqlResult<void> Connection::execute_script(std::string_view sql) {
  if (!state_ || state_->db == nullptr) return std::unexpected(closed_error());
  KV_TRY_VOID(check_sql_text(sql));
  const char* at = sql.data();
  const char* const end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(state_->db, at, static_cast<int>(end - at), &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(detail::sqlite_error(state_->db, rc));
    Statement statement(raw);
    if (raw != nullptr) {
      if (statement.parameter_count() != 0) {
        return std::unexpected(Error{Condition::ParameterCount, 0, 0, "a script statement takes parameters"});
      }
      while (true) {
        KV_TRY(const bool has_row, statement.step());
        if (!has_row) break;
      }
    }
    if (tail == nullptr || tail <= at) break;
    at = tail;
  }
  return {};
}

SqlResult<void> Connection::probe(std::string_view sql) {
  if (!state_ || state_->db == nullptr) return std::unexpected(closed_error());
  KV_TRY(Statement statement, compile(state_->db, sql));
  return {};
}

std::size_t Connection::cached_statements() const { return state_ ? state_->cache.size() : 0; }

// --- transactions ------------------------------------------------------------

void Connection::rollback_if_open(detail::State* state) {
  if (state == nullptr || state->db == nullptr || sqlite3_get_autocommit(state->db) != 0) return;
  // A failed rollback leaves nothing the caller could do better; the
  // operation's own result is what it reports.
  (void)run_in(state, "ROLLBACK");
}

Transaction::~Transaction() { Connection::rollback_if_open(state_); }

SqlResult<void> Transaction::commit() {
  detail::State* state = std::exchange(state_, nullptr);
  SqlResult<void> result = Connection::run_in(state, "COMMIT");
  Connection::rollback_if_open(state);
  return result;
}

SqlResult<Transaction> Connection::begin_immediate() {
  KV_TRY_VOID(run_in(state_.get(), "BEGIN IMMEDIATE"));
  return Transaction(state_.get());
}

SqlResult<Transaction> Connection::begin_deferred() {
  KV_TRY_VOID(run_in(state_.get(), "BEGIN DEFERRED"));
  return Transaction(state_.get());
}

bool Connection::autocommit() const {
  return !state_ || state_->db == nullptr || sqlite3_get_autocommit(state_->db) != 0;
}

// --- opening and closing -----------------------------------------------------

Connection::Connection(std::unique_ptr<detail::State> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Connection old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() {
  if (!state_ || state_->db == nullptr) return;
  assert(state_->handles_out == 0 && "a statement handle outlived its connection");
  state_->cache.clear();
  if (sqlite3_close(state_->db) != SQLITE_OK) {
    // Only a statement or backup made outside this layer can keep the
    // connection busy here. Leaving it open would keep the file locked for
    // good; the lazy close frees it as soon as those finish.
    assert(false && "SQLite connection still busy at destruction");
    sqlite3_close_v2(state_->db);
  }
}

SqlResult<Connection> Connection::open(std::string_view path, const OpenOptions& options) {
  if (options.require_absolute_path && !absolute_with_file_name(path)) {
    return std::unexpected(Error{Condition::PathForm, 0, 0, "the database path must be absolute with a file name"});
  }
  if (path.find('\0') != std::string_view::npos || !utf8::valid(path)) {
    return std::unexpected(Error{Condition::InvalidPath, 0, 0, "the database path holds a NUL or is not UTF-8"});
  }
  KV_TRY(sqlite3* db, open_raw(std::string(path), options.flags));
  auto state = std::make_unique<detail::State>();
  state->db = db;
  Connection connection(std::move(state));
  if (options.busy_timeout) KV_TRY_VOID(connection.set_busy_timeout(*options.busy_timeout));
  return connection;
}

SqlResult<void> Connection::close() {
  if (!state_ || state_->db == nullptr) return {};
  if (state_->handles_out != 0) return std::unexpected(in_use_error());
  state_->cache.clear();
  const int rc = sqlite3_close(state_->db);
  if (rc != SQLITE_OK) return std::unexpected(detail::sqlite_error(state_->db, rc));
  state_->db = nullptr;
  return {};
}

SqlResult<void> Connection::release() {
  if (!state_ || state_->db == nullptr) return std::unexpected(closed_error());
  if (state_->handles_out != 0) return std::unexpected(in_use_error());
  KV_TRY(sqlite3* memory, open_raw(":memory:", OpenFlags::ReadWrite | OpenFlags::Create | OpenFlags::NoMutex));
  // Statements keep the file connection busy: sqlite3_close would refuse,
  // and the lazy close would keep the file and its locks until they go.
  state_->cache.clear();
  const int rc = sqlite3_close(state_->db);
  if (rc != SQLITE_OK) {
    Error error = detail::sqlite_error(state_->db, rc);
    sqlite3_close(memory);
    return std::unexpected(std::move(error));
  }
  state_->db = memory;
  return {};
}

sqlite3* Connection::native_handle() const { return state_ ? state_->db : nullptr; }

// --- settings and header values ---------------------------------------------

SqlResult<std::int64_t> Connection::read_pragma(Pragma pragma) {
  switch (pragma) {
    case Pragma::ApplicationId: return query_one<std::int64_t>("PRAGMA application_id");
    case Pragma::UserVersion: return query_one<std::int64_t>("PRAGMA user_version");
    case Pragma::DataVersion: return query_one<std::int64_t>("PRAGMA data_version");
  }
  return std::unexpected(Error{Condition::Sqlite, SQLITE_MISUSE, 0, "unknown pragma"});
}

namespace {
template <class T>
SqlResult<T> narrowed(SqlResult<std::int64_t> value) {
  if (!value) return std::unexpected(std::move(value).error());
  if (!std::in_range<T>(*value)) {
    return std::unexpected(detail::out_of_range("pragma value " + std::to_string(*value) + " out of range"));
  }
  return static_cast<T>(*value);
}
}  // namespace

SqlResult<std::uint32_t> Connection::read_u32(Pragma pragma) { return narrowed<std::uint32_t>(read_pragma(pragma)); }
SqlResult<std::int64_t> Connection::read_i64(Pragma pragma) { return read_pragma(pragma); }
SqlResult<std::uint64_t> Connection::read_u64(Pragma pragma) { return narrowed<std::uint64_t>(read_pragma(pragma)); }

SqlResult<void> Connection::set_application_id(std::uint32_t value) {
  if (value > static_cast<std::uint32_t>(INT32_MAX)) return std::unexpected(detail::out_of_range("application id"));
  // A pragma takes no bound values; the text is made from a checked integer.
  return execute_uncached("PRAGMA application_id=" + std::to_string(value));
}

SqlResult<void> Connection::set_user_version(std::uint32_t value) {
  if (value > static_cast<std::uint32_t>(INT32_MAX)) return std::unexpected(detail::out_of_range("user version"));
  return execute_uncached("PRAGMA user_version=" + std::to_string(value));
}

SqlResult<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (!state_ || state_->db == nullptr) return std::unexpected(closed_error());
  if (timeout.count() < 0 || timeout.count() > INT_MAX) return std::unexpected(detail::out_of_range("busy timeout"));
  const int rc = sqlite3_busy_timeout(state_->db, static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) return std::unexpected(detail::sqlite_error(state_->db, rc));
  return {};
}

SqlResult<void> Connection::set_foreign_keys(bool on) {
  KV_TRY_VOID(execute(on ? "PRAGMA foreign_keys=1" : "PRAGMA foreign_keys=0"));
  return {};
}

SqlResult<void> Connection::set_synchronous(Synchronous mode) {
  std::string_view sql = "PRAGMA synchronous=FULL";
  switch (mode) {
    case Synchronous::Off: sql = "PRAGMA synchronous=OFF"; break;
    case Synchronous::Normal: sql = "PRAGMA synchronous=NORMAL"; break;
    case Synchronous::Full: sql = "PRAGMA synchronous=FULL"; break;
    case Synchronous::Extra: sql = "PRAGMA synchronous=EXTRA"; break;
  }
  KV_TRY_VOID(execute(sql));
  return {};
}

SqlResult<std::string> Connection::set_journal_mode(JournalMode mode) {
  return query_one<std::string>(mode == JournalMode::Wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
}

SqlResult<std::string> Connection::journal_mode() { return query_one<std::string>("PRAGMA journal_mode"); }

std::uint64_t Connection::changes() const {
  return state_ && state_->db ? static_cast<std::uint64_t>(sqlite3_changes64(state_->db)) : 0;
}

std::uint64_t Connection::total_changes() const {
  return state_ && state_->db ? static_cast<std::uint64_t>(sqlite3_total_changes64(state_->db)) : 0;
}

std::int64_t Connection::last_insert_rowid() const {
  return state_ && state_->db ? sqlite3_last_insert_rowid(state_->db) : 0;
}

Error no_row_error() { return Error{Condition::NoRow, 0, 0, "the statement returned no row"}; }

}  // namespace korvelin::support::sqlite
