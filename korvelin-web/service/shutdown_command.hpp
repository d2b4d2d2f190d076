#pragma once
// The whole-service shutdown protocol: a client previews the status, requests
// the shutdown with the previewed version and project ids, and then finishes
// (the service exits) or, from "needs_attention", retries. Every step is
// idempotent under its command id; every step that changes the shutdown
// record writes web-last-shutdown.json before the status takes it, and
// journals its line. Requests and finishes hold the operations lock
// exclusively until they answer.
#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "korvelin-web/service/error.hpp"
#include "korvelin-web/exec/blocking_pool.hpp"
#include "korvelin-web/service/open_projects_view.hpp"
#include "korvelin-web/service/records.hpp"

namespace korvelin::web::service {

class ServiceState;

namespace shutdown_command {

struct Context {
  std::shared_ptr<ServiceState> state;
  std::shared_ptr<OpenProjectsView> projects;
  exec::BlockingPool* pool = nullptr;
  // How long the settling waits for readiness probes and managed processes.
  std::chrono::milliseconds helper_wait = std::chrono::seconds(30);
};

// POST /api/v1/service/shutdown (and an accepted retry): the status after the
// change, or the refusal.
boost::asio::awaitable<std::expected<ServiceStatus, ServiceError>> run(Context context, ShutdownRequest request);

// POST /api/v1/service/shutdown/{command}/finish.
boost::asio::awaitable<std::expected<ServiceStatus, ServiceError>> finish(Context context, std::string_view command,
                                                                         FinishRequest request);

// POST /api/v1/service/shutdown/{command}/retry.
boost::asio::awaitable<std::expected<ServiceStatus, ServiceError>> retry(Context context, std::string_view command,
                                                                        RetryRequest request);

}  // namespace shutdown_command

}  // namespace korvelin::web::service
