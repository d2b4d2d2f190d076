#pragma once
// The service's wall clock for the timestamps it records: milliseconds since
// 1970, truncated. A clock set before 1970 is a storage failure of whatever
// was about to be recorded.
#include <cstdint>
#include <expected>

#include "korvelin-support/clock.hpp"
#include "korvelin-web/service/error.hpp"

namespace korvelin::web::service::service_clock {

std::expected<std::uint64_t, ServiceError> now_ms(
    const support::Clock& clock = support::SystemClock::instance());

}  // namespace korvelin::web::service::service_clock
