#include "korvelin-web/server/store_permit.hpp"

namespace korvelin::web::server {

asio::awaitable<std::expected<AsyncSemaphore::Permit, ApiErrorBody>> acquire_store_permit(
    AsyncSemaphore& permits, AsyncSemaphore::Duration wait) {
  auto permit = co_await permits.acquire(1, wait);
  if (!permit) co_return std::unexpected(api_error::kBusy);
  co_return std::move(*permit);
}

}  // namespace korvelin::web::server
