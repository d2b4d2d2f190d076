#pragma once
// Store work of a project scope holds one of the scope's 64 permits while it
// runs on the blocking pool, so that taking all 64 waits until no store work
// is in flight. A handler waits at most 2 seconds for its permit.
#include <chrono>
#include <expected>
#include <memory>
#include <type_traits>

#include "korvelin-web/api_error.hpp"
#include "korvelin-web/server/async_semaphore.hpp"
#include "korvelin-web/server/blocking_pool.hpp"

namespace korvelin::web::server {

// The 64 permits that every open project scope carries.
using StoreWorkSemaphore = AsyncSemaphore;
inline constexpr std::size_t kStoreWorkPermits = 64;
inline constexpr auto kStorePermitWait = std::chrono::seconds(2);

// "busy" when no permit came within the wait or the semaphore is closed.
asio::awaitable<std::expected<AsyncSemaphore::Permit, ApiErrorBody>> acquire_store_permit(
    AsyncSemaphore& permits, AsyncSemaphore::Duration wait = kStorePermitWait);

// Takes a permit, runs `work` on the blocking pool holding it, and gives the
// result: "busy" without a permit, "storage_error" when the work threw.
template <class Fn>
auto run_store_work(BlockingPool& pool, AsyncSemaphore& permits, Fn work)
    -> asio::awaitable<std::expected<std::invoke_result_t<Fn&>, ApiErrorBody>> {
  auto permit = co_await acquire_store_permit(permits);
  if (!permit) co_return std::unexpected(permit.error());
  // A named closure: GCC 12 destroys a closure temporary inside co_await twice.
  auto held_work = [work = std::move(work), permit = std::move(*permit)]() mutable {
    auto held = std::move(permit);  // released when the work has ended, also when it threw
    return work();
  };
  auto result = co_await run_blocking(pool, std::move(held_work));
  if (!result) co_return std::unexpected(api_error::kStorageError);
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
    co_return std::expected<void, ApiErrorBody>();
  } else {
    co_return std::move(*result);
  }
}

}  // namespace korvelin::web::server
