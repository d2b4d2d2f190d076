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
#include <vector>

#include "bench/running_service.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace korvelin::web;
using namespace korvelin::web::launch;


// One service on 4 I/O threads for the whole run, started on first use.
korvelin::bench::RunningService& shared_service() {
  static korvelin::bench::RunningService service(4, 64);
  return service;
}

void BM_ServiceBuild(benchmark::State& state) {
  korvelin::bench::RunningService& service = shared_service();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), service.service->port()});
  socket.set_option(asio::ip::tcp::no_delay(true));
  boost::beast::flat_buffer buffer;
  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 20);

  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    asio::write(socket, asio::buffer(service.build_request));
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
