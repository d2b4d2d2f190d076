#pragma once
// A prepared statement with typed binds and typed column reads. Binding
// checks the number of values against the statement's parameters before
// anything is bound; a column of another type than the one asked for is a
// failure, never a silent conversion (NULL is read only through std::optional).
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvelin-support/result.hpp"
#include "korvelin-support/sqlite/error.hpp"
#include "korvelin-support/utf8.hpp"

struct sqlite3_stmt;

namespace korvelin::support::sqlite {

// Bytes read from and bound as a BLOB.
using Blob = std::vector<std::uint8_t>;

// A TEXT column read without the UTF-8 check, for a consumer that checks
// every byte itself as it reads (the JSON reader refuses any byte outside
// well-formed UTF-8), so that a large document is checked once, not twice.
struct UncheckedText {
  std::string bytes;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
constexpr bool is_char_type = std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                              std::is_same_v<T, unsigned char> || std::is_same_v<T, char8_t> ||
                              std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t> ||
                              std::is_same_v<T, wchar_t>;

template <class... Ts>
struct RowOf {
  using type = std::tuple<Ts...>;
};
template <class T>
struct RowOf<T> {
  using type = T;
};

Error out_of_range(std::string message);
}  // namespace detail

// What a row read with column types Ts... gives: the value itself for one
// column, a tuple for several.
template <class... Ts>
using Row = typename detail::RowOf<Ts...>::type;

enum class ColumnKind : std::uint8_t { Integer, Float, Text, Blob, Null };

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  int column_count() const;

  // Binds the values to ?1, ?2, ... in order. Their number must equal the
  // statement's parameter count, otherwise nothing is bound (ParameterCount).
  // Values: integers (an unsigned one above the signed 64-bit maximum is
  // OutOfRange), bool (0 or 1), double, text (std::string, std::string_view,
  // C strings; UTF-8 only), Blob or any contiguous bytes, std::nullopt
  // (NULL) and std::optional of any of these. A utf8::CheckedText is bound
  // without a second check.
  template <class... Ps>
  SqlResult<void> bind_all(const Ps&... values);
  template <class P>
  SqlResult<void> bind(int index, const P& value);

  SqlResult<void> bind_null(int index);
  SqlResult<void> bind_i64(int index, std::int64_t value);
  SqlResult<void> bind_double(int index, double value);
  SqlResult<void> bind_text(int index, std::string_view value);
  SqlResult<void> bind_text(int index, const utf8::CheckedText& value);
  SqlResult<void> bind_blob(int index, std::span<const std::uint8_t> value);

  // One step: true when a row is ready, false when the statement is done. A
  // failing step resets the statement before the failure is returned.
  SqlResult<bool> step();
  // Back to the start with every binding cleared.
  void reset();

  // Column `index` (from 0) of the current row as T: std::int64_t and the
  // other integer types (range checked: OutOfRange), bool (0 or 1 only),
  // double (a REAL or an INTEGER column), std::string (TEXT, valid UTF-8),
  // UncheckedText (TEXT, not checked), Blob (BLOB), or std::optional of these
  // for a column that may be NULL.
  template <class T>
  SqlResult<T> column(int index) const;
  // Columns 0, 1, ... of the current row as Ts...
  template <class... Ts>
  SqlResult<Row<Ts...>> row() const;

  SqlResult<ColumnKind> column_kind(int index) const;
  SqlResult<std::int64_t> column_i64(int index) const;
  SqlResult<double> column_double(int index) const;
  SqlResult<std::string> column_text(int index) const;
  SqlResult<UncheckedText> column_unchecked_text(int index) const;
  SqlResult<Blob> column_blob(int index) const;

  sqlite3_stmt* native_handle() const { return stmt_; }

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SqlResult<void> check_parameter_count(std::size_t supplied) const;
  template <class... Ts, std::size_t... Is>
  SqlResult<std::tuple<Ts...>> read_tuple(std::index_sequence<Is...>) const;

  sqlite3_stmt* stmt_ = nullptr;
};

template <class... Ps>
SqlResult<void> Statement::bind_all(const Ps&... values) {
  KV_TRY_VOID(check_parameter_count(sizeof...(Ps)));
  SqlResult<void> result;
  if constexpr (sizeof...(Ps) > 0) {
    int index = 0;
    // Stops at the first value that cannot be bound.
    (void)((result = bind(++index, values), result.has_value()) && ...);
  }
  return result;
}

template <class P>
SqlResult<void> Statement::bind(int index, const P& value) {
  using T = std::remove_cvref_t<P>;
  if constexpr (detail::is_optional<T>::value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (std::is_same_v<T, bool>) {
    return bind_i64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(!detail::is_char_type<T>, "bind a character as text, not as a number");
    if (!std::in_range<std::int64_t>(value)) {
      return std::unexpected(detail::out_of_range("bound integer above the signed 64-bit maximum"));
    }
    return bind_i64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, utf8::CheckedText>) {
    return bind_text(index, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else if constexpr (std::is_convertible_v<const T&, std::span<const std::uint8_t>>) {
    return bind_blob(index, std::span<const std::uint8_t>(value));
  } else {
    static_assert(sizeof(T) == 0, "no SQLite binding for this type");
  }
}

template <class T>
SqlResult<T> Statement::column(int index) const {
  if constexpr (detail::is_optional<T>::value) {
    KV_TRY(const ColumnKind kind, column_kind(index));
    if (kind == ColumnKind::Null) return T{};
    KV_TRY(auto value, column<typename T::value_type>(index));
    return T{std::move(value)};
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return column_i64(index);
  } else if constexpr (std::is_same_v<T, bool>) {
    KV_TRY(const std::int64_t value, column_i64(index));
    if (value != 0 && value != 1) return std::unexpected(detail::out_of_range("truth value other than 0 or 1"));
    return value == 1;
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(!detail::is_char_type<T>, "read a character as text, not as a number");
    KV_TRY(const std::int64_t value, column_i64(index));
    if (!std::in_range<T>(value)) return std::unexpected(detail::out_of_range("integer column out of range"));
    return static_cast<T>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return column_double(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return column_text(index);
  } else if constexpr (std::is_same_v<T, UncheckedText>) {
    return column_unchecked_text(index);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return column_blob(index);
  } else {
    static_assert(sizeof(T) == 0, "no SQLite column reader for this type");
  }
}

template <class... Ts>
SqlResult<Row<Ts...>> Statement::row() const {
  if constexpr (sizeof...(Ts) == 1) {
    return column<Ts...>(0);
  } else {
    return read_tuple<Ts...>(std::index_sequence_for<Ts...>{});
  }
}

template <class... Ts, std::size_t... Is>
SqlResult<std::tuple<Ts...>> Statement::read_tuple(std::index_sequence<Is...>) const {
  std::tuple<SqlResult<Ts>...> parts{column<Ts>(static_cast<int>(Is))...};
  std::optional<Error> first_error;
  ((!first_error && !std::get<Is>(parts) ? (first_error = std::get<Is>(parts).error(), 0) : 0), ...);
  if (first_error) return std::unexpected(std::move(*first_error));
  return std::tuple<Ts...>{std::move(*std::get<Is>(parts))...};
}

}  // namespace korvelin::support::sqlite
