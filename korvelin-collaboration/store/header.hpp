#pragma once
// The header of the Lab's own SQLite files, judged before anything else in
// them is trusted: `user_version` (the schema version), `application_id`
// (four letters naming the kind of database) and the per-connection change
// token `data_version`. A read fails as Busy or Storage only; whether a
// header is acceptable is decided against the database's rule and answered
// as CorruptStore, so a refused file is never written.
#include <cstdint>
#include <optional>
#include <type_traits>

#include "korvelin-collaboration/store/statements.hpp"

namespace korvelin::collab::store {

// `PRAGMA <name>` through the statement cache, its first column read as T:
// std::uint32_t (0 to 4294967295), std::int64_t (any integer) or
// std::uint64_t (0 or more). No row, a value that is not an integer or one
// outside T's range is Storage; a busy or locked database Busy.
template <class T>
StoreResult<T> read_pragma(db::Connection& connection, db::Pragma pragma) {
  static_assert(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t> ||
                    std::is_same_v<T, std::uint64_t>,
                "a pragma is read as u32, i64 or u64");
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    return mapped(connection.read_u32(pragma));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return mapped(connection.read_i64(pragma));
  } else {
    return mapped(connection.read_u64(pragma));
  }
}

// The change token of the connection: it moves when another connection
// commits to the file, never for this connection's own commits.
inline StoreResult<std::uint64_t> read_data_version(db::Connection& connection) {
  return read_pragma<std::uint64_t>(connection, db::Pragma::DataVersion);
}

// How a database's header values are read.
enum class HeaderWidth : std::uint8_t { Unsigned32, Signed64 };

// What a database of one kind must carry. Without an application id only
// `user_version` is read; a version of 0 (with application id 0 where there
// is one) is an unversioned file, for its owner to judge by its contents.
struct HeaderRule {
  std::optional<std::uint32_t> application_id;
  std::uint32_t lowest_version = 1;
  std::uint32_t highest_version = 1;
  HeaderWidth width = HeaderWidth::Unsigned32;
};

inline constexpr HeaderRule kTemplatesHeader{db::application_id_of("KVTP"), 1, 1, HeaderWidth::Signed64};
inline constexpr HeaderRule kProjectsHeader{db::application_id_of("KVTG"), 1, 4, HeaderWidth::Unsigned32};
inline constexpr HeaderRule kConversationHeader{std::nullopt, 1, 15, HeaderWidth::Unsigned32};

struct Header {
  bool unversioned = false;   // both values 0: a new file, or someone else's
  std::uint32_t version = 0;  // the accepted version (0 when unversioned)
  bool operator==(const Header&) const = default;
};

// The decision on read values: unversioned when the version is 0 (and the
// application id, if the rule has one, is 0 too); accepted when the
// application id equals the rule's and the version lies in its range;
// CorruptStore for everything else (another application id, a version
// beside application id 0, a version of 0 beside a non-zero application
// id, a newer version).
StoreResult<Header> judge_header(const HeaderRule& rule, std::int64_t user_version,
                                 std::optional<std::int64_t> application_id);

// Reads `user_version`, then (when the rule has one) `application_id`, at
// the rule's width, and judges them. Read failures are Busy or Storage: an
// unsigned read of a negative application id is Storage, not CorruptStore.
StoreResult<Header> read_header(db::Connection& connection, const HeaderRule& rule);

// What counts towards "this unversioned file already holds something".
enum class UserObjects : std::uint8_t {
  Any,     // tables, indexes, views and triggers
  Tables,  // tables only
};

// The number of schema objects that are not SQLite's own. Only names that
// begin with "sqlite_" are left out: `_` is escaped in the LIKE pattern, so
// a foreign "sqliteX" object counts and its file is never adopted as empty.
StoreResult<std::int64_t> count_user_objects(db::Connection& connection, UserObjects which = UserObjects::Any);

}  // namespace korvelin::collab::store
