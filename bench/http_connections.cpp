// Authenticated GET /api/v1/service/build through the whole service stack
// (guard layer, stopping gate, routes) on 127.0.0.1 with keep-alive, from 4
// and from 64 connections at once. One client thread drives every connection
// in a closed loop (each sends its next request when its answer has arrived),
// so the figures show what the service's I/O threads do with many sockets,
// not how many client threads the machine can run.
//
// Two pool sizes: "sized" is the service's own choice (the CPUs the process
// may run on, capped); "per_hw_thread" is one I/O thread per hardware thread,
// for comparison. Run under `taskset -c 0-3` to see a 4-CPU allotment.
// Reports requests per second by the clock (items_per_second) and the 99th
// percentile latency of one request (p99_us).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bench/running_service.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace korvelin::web;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Requests each connection sends per benchmark iteration.
constexpr int kRounds = 20;
// A round that takes longer than this means the service hangs: the run ends
// with an error instead of waiting.
constexpr auto kRoundDeadline = std::chrono::seconds(10);


// 0: the service's own sizing.
// One service per pool size for the whole run, started on first use.
korvelin::bench::RunningService& service_with(std::size_t io_threads) {
  static std::map<std::size_t, std::unique_ptr<korvelin::bench::RunningService>> services;
  auto& slot = services[io_threads];
  if (!slot) slot = std::make_unique<korvelin::bench::RunningService>(io_threads);
  return *slot;
}

struct Connection {
  explicit Connection(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  boost::beast::flat_buffer buffer;
};

asio::awaitable<void> send_rounds(Connection& connection, const std::string& request, std::vector<double>& latencies_us,
                                  bool& failed) {
  for (int i = 0; i < kRounds; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto [write_error, written] = co_await asio::async_write(connection.socket, asio::buffer(request), kTuple);
    http::response<http::string_body> answer;
    auto [read_error, read] = co_await http::async_read(connection.socket, connection.buffer, answer, kTuple);
    if (write_error || read_error || answer.result_int() != 200) {
      failed = true;
      co_return;
    }
    latencies_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
  }
}

void BM_Connections(benchmark::State& state) {
  const auto connections = static_cast<std::size_t>(state.range(0));
  const bool per_hw_thread = state.range(1) != 0;
  const std::size_t hw_threads = std::max(1u, std::thread::hardware_concurrency());
  korvelin::bench::RunningService& service = service_with(per_hw_thread ? hw_threads : 0);
  state.SetLabel(std::to_string(service.runtime->io_thread_count()) + " io threads");

  asio::io_context io(1);
  std::vector<std::unique_ptr<Connection>> open;
  for (std::size_t i = 0; i < connections; ++i) {
    open.push_back(std::make_unique<Connection>(io));
    open.back()->socket.connect({asio::ip::address_v4::loopback(), service.service->port()});
    open.back()->socket.set_option(tcp::no_delay(true));
  }
  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 20);
  bool failed = false;

  for (auto _ : state) {
    for (auto& connection : open) {
      asio::co_spawn(io, send_rounds(*connection, service.build_request, latencies_us, failed), asio::detached);
    }
    io.restart();
    io.run_for(kRoundDeadline);
    if (!io.stopped() || failed) {
      state.SkipWithError(failed ? "request failed" : "round exceeded its deadline");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(connections) * kRounds);
  if (!latencies_us.empty()) {
    const auto p99 = latencies_us.begin() + static_cast<std::ptrdiff_t>(latencies_us.size() * 99 / 100);
    std::nth_element(latencies_us.begin(), p99, latencies_us.end());
    state.counters["p99_us"] = *p99;
  }
}
BENCHMARK(BM_Connections)
    ->ArgNames({"connections", "per_hw_thread"})
    ->ArgsProduct({{4, 64}, {0, 1}})
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
