#include "korvelin-web/server/stopping_gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "korvelin-web/server/body_limits.hpp"
#include "korvelin-web/service/pump_thread.hpp"
#include "korvelin-web/service/service_state.hpp"

namespace korvelin::web::service {

using server::http::verb;

server::Layer stopping_gate(std::shared_ptr<ServiceState> state, std::shared_ptr<PumpWakeSignal> pump_wake) {
  return [state = std::move(state), pump_wake = std::move(pump_wake)](
             server::Request& request, const server::Handler& next) -> server::asio::awaitable<server::Response> {
    const verb method = request.method();
    const std::string_view path = request.path();
    if (method == verb::get || method == verb::head || is_exempt_path(path)) co_return co_await next(request);

    const bool bridge = path == "/api/bridge/v1";
    // The body is refused before the lock is taken, so an oversized request
    // never holds back a shutdown.
    const auto body = co_await request.body(body_limit_for(method, path));
    if (!body) co_return api_error::into_response(api_error::kInvalidRequest);

    server::Response answer;
    {
      auto [ec, guard] = co_await state->operations_lock().async_lock_shared(
          server::asio::as_tuple(server::asio::use_awaitable));
      const auto phase = service_state::phase(*state);
      if (ec || !phase) {
        answer = api_error::into_response(phase ? api_error::kStorageError : phase.error());
      } else if (*phase == ServicePhase::Running || (*phase == ServicePhase::Stopping && bridge)) {
        answer = co_await next(request);
      } else {
        answer = api_error::into_response(api_error::kServiceStopping);
      }
    }
    pump_wake->wake();
    co_return answer;
  };
}

}  // namespace korvelin::web::service
