#pragma once
// One SQLite connection, owned exclusively and used by one thread at a time.
// Statements are prepared through a per-connection cache keyed by the SQL
// text; the cache changes no outcome (a text is checked for a single
// statement before it is cached, and a cached statement is reset with its
// bindings cleared whenever it is handed back). SQL texts are constants of
// the program: values are always bound, never spliced into a text.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-support/result.hpp"
#include "korvelin-support/sqlite/error.hpp"
#include "korvelin-support/sqlite/statement.hpp"

struct sqlite3;

namespace korvelin::support::sqlite {

namespace detail {
struct State;
struct CacheEntry;
}  // namespace detail

// The open flags this layer passes on to SQLite (same bit values).
enum class OpenFlags : std::uint32_t {
  None = 0,
  ReadOnly = 0x00000001,
  ReadWrite = 0x00000002,
  Create = 0x00000004,
  Uri = 0x00000040,
  NoMutex = 0x00008000,
  NoFollow = 0x01000000,  // refuse a symbolic link as the database file
};
constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
  return static_cast<OpenFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool has_flag(OpenFlags set, OpenFlags flag) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) == static_cast<std::uint32_t>(flag);
}

struct OpenOptions {
  OpenFlags flags = OpenFlags::ReadWrite | OpenFlags::Create | OpenFlags::NoMutex;
  // How long SQLite waits for another connection's lock before it answers
  // busy; none keeps SQLite's default (no waiting).
  std::optional<std::chrono::milliseconds> busy_timeout;
  // The path must begin with "/" and end in a file name (not ".", ".." or
  // empty); otherwise PathForm, before anything is touched.
  bool require_absolute_path = false;
};

// The header values and counters that are read through `PRAGMA name`. There
// is no free-text pragma entry: each name is a constant statement.
enum class Pragma : std::uint8_t { ApplicationId, UserVersion, DataVersion };

enum class Synchronous : std::uint8_t { Off, Normal, Full, Extra };
enum class JournalMode : std::uint8_t { Delete, Wal };

// Four ASCII letters as a big-endian 32-bit application id ("KVLB" →
// 0x4B564C42).
constexpr std::uint32_t application_id_of(std::string_view letters) {
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < 4 && i < letters.size(); ++i) id = (id << 8) | static_cast<std::uint8_t>(letters[i]);
  return id;
}

// A statement taken from the connection's cache (or, when that text is
// already in use further up the stack, a private one). Handing it back resets
// it. It must not outlive the connection, and close() and release() refuse
// while any handle is out.
class StatementHandle {
 public:
  StatementHandle(StatementHandle&& other) noexcept;
  StatementHandle& operator=(StatementHandle&&) = delete;
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  ~StatementHandle();

  Statement& operator*() const { return *current_; }
  Statement* operator->() const { return current_; }

 private:
  friend class Connection;
  StatementHandle(detail::State* state, detail::CacheEntry* entry, Statement* cached);
  StatementHandle(detail::State* state, Statement owned);

  detail::State* state_ = nullptr;
  detail::CacheEntry* entry_ = nullptr;  // null for a private statement
  Statement owned_;
  Statement* current_ = nullptr;
};

// A transaction begun by begin_immediate() or begin_deferred(). Dropped
// without a successful commit, it runs "ROLLBACK" when the connection is not
// in autocommit mode and ignores that rollback's own failure. It must not
// outlive its connection.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Runs "COMMIT"; then, in every case, ends the transaction as a dropped
  // guard does, so a failed commit leaves nothing open and nothing committed.
  // The guard is spent either way.
  SqlResult<void> commit();

 private:
  friend class Connection;
  explicit Transaction(detail::State* state) : state_(state) {}
  detail::State* state_ = nullptr;
};

class Connection {
 public:
  // Opens the database at `path` (checks first: PathForm when an absolute
  // path is required and not given; InvalidPath for a NUL or invalid UTF-8).
  // Extended result codes are always on.
  static SqlResult<Connection> open(std::string_view path, const OpenOptions& options);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Finalizes the cached statements and closes the file.
  ~Connection();

  // Closes now and reports the outcome. A failed close keeps the connection
  // open (the file stays locked) and says so; it is never ignored.
  SqlResult<void> close();
  // Lets go of the file while keeping the handle valid: a fresh private
  // ":memory:" database takes the file connection's place, after which the
  // file can be moved or deleted and any statement on the old tables fails.
  // If the in-memory database cannot be opened, or the file connection
  // cannot be closed, the handle keeps its file connection.
  SqlResult<void> release();

  // A statement for `sql`, which must hold exactly one statement (trailing
  // white space, semicolons and comments allowed). A text of 2^31-1 bytes or
  // more is refused as SQLITE_TOOBIG without reaching SQLite.
  SqlResult<StatementHandle> prepare(std::string_view sql);

  // Runs one statement that produces no rows; answers the rows it changed.
  template <class... Ps>
  SqlResult<std::uint64_t> execute(std::string_view sql, const Ps&... params);
  // The first row, read as Ts...; NoRow when there is none.
  template <class... Ts, class... Ps>
  SqlResult<Row<Ts...>> query_one(std::string_view sql, const Ps&... params);
  // The first row, or none.
  template <class... Ts, class... Ps>
  SqlResult<std::optional<Row<Ts...>>> query_optional(std::string_view sql, const Ps&... params);
  // Every row.
  template <class... Ts, class... Ps>
  SqlResult<std::vector<Row<Ts...>>> query_all(std::string_view sql, const Ps&... params);

  // Runs a script of several statements in order (schema scripts), without
  // parameters; rows they produce are ignored. Statements before a failing
  // one stay done: run scripts inside a transaction.
  SqlResult<void> execute_script(std::string_view sql);

  // Prepares `sql` and drops it without running it: proves that the tables,
  // columns and indexes it names exist. Never served from the cache, so a
  // schema change is always seen.
  SqlResult<void> probe(std::string_view sql);

  // "BEGIN IMMEDIATE": takes the write lock now (waiting up to the busy
  // timeout). "BEGIN DEFERRED": a read transaction that takes no write lock.
  SqlResult<Transaction> begin_immediate();
  SqlResult<Transaction> begin_deferred();
  bool autocommit() const;

  // `PRAGMA name`, its first column read as the asked kind: a value that is
  // not an integer is ColumnType, one outside the kind's range OutOfRange, a
  // missing row NoRow.
  SqlResult<std::uint32_t> read_u32(Pragma pragma);
  SqlResult<std::int64_t> read_i64(Pragma pragma);
  SqlResult<std::uint64_t> read_u64(Pragma pragma);
  // The per-connection change token: it changes when another connection
  // commits to the file, never for this connection's own commits.
  SqlResult<std::uint64_t> data_version() { return read_u64(Pragma::DataVersion); }
  // Header writes; values above 2^31-1 (stored as negative numbers) are
  // refused with OutOfRange so that a u32 read gives back what was written.
  SqlResult<void> set_application_id(std::uint32_t value);
  SqlResult<void> set_user_version(std::uint32_t value);

  SqlResult<void> set_busy_timeout(std::chrono::milliseconds timeout);
  SqlResult<void> set_foreign_keys(bool on);
  SqlResult<void> set_synchronous(Synchronous mode);
  // Answers the mode SQLite reports afterwards ("wal", "delete", or the old
  // mode when the change was not possible, e.g. "memory" for ":memory:").
  SqlResult<std::string> set_journal_mode(JournalMode mode);
  SqlResult<std::string> journal_mode();

  std::uint64_t changes() const;
  std::uint64_t total_changes() const;
  std::int64_t last_insert_rowid() const;
  std::size_t cached_statements() const;

  // For the C calls this layer does not wrap (the online backup).
  sqlite3* native_handle() const;

 private:
  friend class Transaction;
  explicit Connection(std::unique_ptr<detail::State> state);
  static SqlResult<Statement> compile(sqlite3* db, std::string_view sql);
  static SqlResult<StatementHandle> prepare_in(detail::State* state, std::string_view sql);
  static SqlResult<void> run_in(detail::State* state, std::string_view sql);
  static void rollback_if_open(detail::State* state);
  SqlResult<std::uint64_t> finish_execute(Statement& statement);
  SqlResult<void> execute_uncached(const std::string& sql);
  SqlResult<std::int64_t> read_pragma(Pragma pragma);

  std::unique_ptr<detail::State> state_;
};

// The failure of a query that required a row and found none.
Error no_row_error();

template <class... Ps>
SqlResult<std::uint64_t> Connection::execute(std::string_view sql, const Ps&... params) {
  KV_TRY(StatementHandle statement, prepare(sql));
  KV_TRY_VOID(statement->bind_all(params...));
  return finish_execute(*statement);
}

template <class... Ts, class... Ps>
SqlResult<Row<Ts...>> Connection::query_one(std::string_view sql, const Ps&... params) {
  KV_TRY(std::optional<Row<Ts...>> row, (query_optional<Ts...>(sql, params...)));
  if (!row) return std::unexpected(no_row_error());
  return std::move(*row);
}

template <class... Ts, class... Ps>
SqlResult<std::optional<Row<Ts...>>> Connection::query_optional(std::string_view sql, const Ps&... params) {
  static_assert(sizeof...(Ts) > 0, "name the column types to read");
  KV_TRY(StatementHandle statement, prepare(sql));
  KV_TRY_VOID(statement->bind_all(params...));
  KV_TRY(const bool has_row, statement->step());
  if (!has_row) return std::optional<Row<Ts...>>{};
  KV_TRY(Row<Ts...> row, statement->template row<Ts...>());
  return std::optional<Row<Ts...>>{std::move(row)};
}

template <class... Ts, class... Ps>
SqlResult<std::vector<Row<Ts...>>> Connection::query_all(std::string_view sql, const Ps&... params) {
  static_assert(sizeof...(Ts) > 0, "name the column types to read");
  KV_TRY(StatementHandle statement, prepare(sql));
  KV_TRY_VOID(statement->bind_all(params...));
  std::vector<Row<Ts...>> rows;
  while (true) {
    KV_TRY(const bool has_row, statement->step());
    if (!has_row) return rows;
    KV_TRY(Row<Ts...> row, statement->template row<Ts...>());
    rows.push_back(std::move(row));
  }
}

}  // namespace korvelin::support::sqlite
