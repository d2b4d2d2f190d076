#pragma once
// Shared pieces of the service tests: a service state over a temporary
// private directory, and waiting on a condition with a deadline.
#include <chrono>
#include <memory>
#include <thread>

#include "korvelin-support/clock.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-web/service/service_state.hpp"

namespace korvelin::test {

inline constexpr std::string_view kTestServiceId = "service-0123456789abcdef0123456789abcdef";

// A state as a fresh start would build it, without touching the journal.
inline std::shared_ptr<web::service::ServiceState> make_state(const std::filesystem::path& private_dir,
                                                     const support::Clock& clock) {
  web::service::StatusState initial;
  initial.status.service_id = std::string(kTestServiceId);
  initial.status.project_id = "proj-1";
  initial.status.workspace = private_dir.parent_path();
  return std::make_shared<web::service::ServiceState>(private_dir, std::move(initial), clock);
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korvelin::test
