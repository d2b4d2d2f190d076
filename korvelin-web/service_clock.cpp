#include "korvelin-web/service_clock.hpp"

namespace korvelin::web::service_clock {

std::expected<std::uint64_t, ApiErrorBody> now_ms(const support::Clock& clock) {
  const auto now = clock.now_ms();
  if (!now) return std::unexpected(api_error::kStorageError);
  return *now;
}

}  // namespace korvelin::web::service_clock
