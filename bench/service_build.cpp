// Authenticated GET /api/v1/service/build through the whole service stack
// (guard layer, stopping gate, routes) on 127.0.0.1 with keep-alive, from
// several concurrent connections, the service on 4 I/O threads. Reports
// requests per second (items_per_second) and the 99th percentile latency.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "korvelin-web/launch/assembly.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace stdfs = std::filesystem;
using namespace korvelin::web;
using namespace korvelin::web::launch;

// One service for the whole run, started on first use.
struct Service {
  Service() {
    std::random_device rd;
    root = stdfs::temp_directory_path() / ("korvelin-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    stdfs::create_directories(root / "work");
    stdfs::create_directories(root / "state" / "proj");
    ::setenv("KORVELIN_WORKSPACE_LOCKS_DIR", (root / "locks").c_str(), 1);
    LaunchConfig config;
    config.workspace = root / "work";
    config.private_state = root / "state" / "proj";
    config.project_id = "proj";
    config.port = 0;
    runtime = std::make_unique<server::Runtime>(4, 64);
    auto served = launch::serve(*runtime, config, {});
    if (!served) std::abort();
    service = std::make_unique<launch::RunningService>(std::move(*served));
    service->start_accepting();
    runtime->start();
    request = "GET /api/v1/service/build HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service->port()) +
              "\r\nAuthorization: Bearer " + service->launch_token() + "\r\n\r\n";
  }
  ~Service() {
    service->listener()->close();
    runtime->stop();
    service.reset();
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
  stdfs::path root;
  std::unique_ptr<server::Runtime> runtime;
  std::unique_ptr<launch::RunningService> service;
  std::string request;
};

Service& shared_service() {
  static Service service;
  return service;
}

void BM_ServiceBuild(benchmark::State& state) {
  Service& service = shared_service();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), service.service->port()});
  socket.set_option(asio::ip::tcp::no_delay(true));
  boost::beast::flat_buffer buffer;
  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 20);

  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    asio::write(socket, asio::buffer(service.request));
    http::response<http::string_body> answer;
    http::read(socket, buffer, answer);
    if (answer.result_int() != 200) {
      state.SkipWithError("unexpected status");
      break;
    }
    latencies_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
  }
  state.SetItemsProcessed(state.iterations());
  if (!latencies_us.empty()) {
    const auto p99 = latencies_us.begin() + static_cast<std::ptrdiff_t>(latencies_us.size() * 99 / 100);
    std::nth_element(latencies_us.begin(), p99, latencies_us.end());
    state.counters["p99_us"] = benchmark::Counter(*p99, benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(BM_ServiceBuild)->Threads(4)->Threads(8)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
