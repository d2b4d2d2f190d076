#pragma once
// The whole service (guard layer, stopping gate, routes) started on
// 127.0.0.1 port 0 over a fresh workspace and private state directory, for
// benchmarks that drive it over real sockets; stopped and removed at the end.
#include <stdlib.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/temp_directory.hpp"
#include "korvelin-web/launch/assembly.hpp"

namespace korvelin::bench {

struct RunningService {
  // io_threads 0: the service's own sizing.
  RunningService(std::size_t io_threads, std::size_t max_blocking_threads = 512) {
    const std::filesystem::path root = dir.path();
    std::filesystem::create_directories(root / "work");
    std::filesystem::create_directories(root / "state" / "proj");
    ::setenv("KORVELIN_WORKSPACE_LOCKS_DIR", (root / "locks").c_str(), 1);
    web::launch::LaunchConfig config;
    config.workspace = root / "work";
    config.private_state = root / "state" / "proj";
    config.project_id = "proj";
    config.port = 0;
    runtime = std::make_unique<web::server::Runtime>(io_threads, max_blocking_threads);
    auto served = web::launch::serve(*runtime, config, {});
    if (!served) std::abort();
    service = std::make_unique<web::launch::RunningService>(std::move(*served));
    service->start_accepting();
    runtime->start();
    build_request = "GET /api/v1/service/build HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service->port()) +
                    "\r\nAuthorization: Bearer " + service->launch_token() + "\r\n\r\n";
  }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  ~RunningService() {
    service->listener()->close();
    runtime->stop();
    service.reset();
  }

  TempDirectory dir;
  std::unique_ptr<web::server::Runtime> runtime;
  std::unique_ptr<web::launch::RunningService> service;
  // An authenticated GET of the build route, ready to send.
  std::string build_request;
};

}  // namespace korvelin::bench
