#pragma once
// Store work of a project scope holds one of the scope's 64 permits while it
// runs on the blocking pool, so that taking all 64 waits until no store work
// is in flight. A request waits at most 2 seconds for its permit.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <type_traits>

#include "korvelin-web/exec/async_semaphore.hpp"
#include "korvelin-web/exec/blocking_pool.hpp"

namespace korvelin::web::exec {

// The 64 permits that every open project scope carries.
using StoreWorkSemaphore = AsyncSemaphore;
inline constexpr std::size_t kStoreWorkPermits = 64;
inline constexpr auto kStorePermitWait = std::chrono::seconds(2);

enum class StoreWorkError : std::uint8_t {
  Busy,    // no permit within the wait, or the permits are closed
  Failed,  // the work threw, or the pool refused it
};

// Takes a permit (waiting at most `wait`), runs `work` on the blocking pool
// holding it, and gives the result.
template <class Fn>
auto run_store_work(BlockingPool& pool, AsyncSemaphore& permits, Fn work,
                    AsyncSemaphore::Duration wait = kStorePermitWait)
    -> boost::asio::awaitable<std::expected<std::invoke_result_t<Fn&>, StoreWorkError>> {
  auto permit = co_await permits.acquire(1, wait);
  if (!permit) co_return std::unexpected(StoreWorkError::Busy);
  // A named closure: GCC 12 destroys a closure temporary inside co_await twice.
  auto held_work = [work = std::move(work), permit = std::move(*permit)]() mutable {
    auto held = std::move(permit);  // released when the work has ended, also when it threw
    return work();
  };
  auto result = co_await run_blocking(pool, std::move(held_work));
  if (!result) co_return std::unexpected(StoreWorkError::Failed);
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
    co_return std::expected<void, StoreWorkError>();
  } else {
    co_return std::move(*result);
  }
}

}  // namespace korvelin::web::exec
