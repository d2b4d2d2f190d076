#include "korvelin-web/service/service_clock.hpp"

namespace korvelin::web::service::service_clock {

std::expected<std::uint64_t, ServiceError> now_ms(const support::Clock& clock) {
  const auto now = clock.now_ms();
  if (!now) return std::unexpected(ServiceError::Storage);
  return *now;
}

}  // namespace korvelin::web::service::service_clock
