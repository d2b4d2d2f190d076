#pragma once
// Failures are values: every fallible function returns std::expected with its
// layer's error kind. These helpers keep call sites short.
#include <expected>
#include <utility>

namespace korvelin::support {

template <class T, class E>
using Result = std::expected<T, E>;

// Shorthand for `return fail(Kind::X);` in functions returning Result<T, Kind>.
template <class E>
constexpr std::unexpected<std::decay_t<E>> fail(E&& e) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

}  // namespace korvelin::support

// Propagates the error of an expression returning std::expected, binding the
// value otherwise:  KV_TRY(auto x, read());   KV_TRY_VOID(write());
#define KV_CONCAT_INNER(a, b) a##b
#define KV_CONCAT(a, b) KV_CONCAT_INNER(a, b)
#define KV_TRY_IMPL(tmp, decl, expr)                          \
  auto tmp = (expr);                                          \
  if (!tmp) return std::unexpected(std::move(tmp).error());   \
  decl = std::move(*tmp)
#define KV_TRY(decl, expr) KV_TRY_IMPL(KV_CONCAT(kv_try_, __LINE__), decl, expr)
#define KV_TRY_VOID(expr)                                                   \
  do {                                                                      \
    auto kv_try_void_ = (expr);                                             \
    if (!kv_try_void_) return std::unexpected(std::move(kv_try_void_).error()); \
  } while (false)
