#include "korvelin-web/server/stopping_gate.hpp"

#include "korvelin-web/server/api_error.hpp"

namespace korvelin::web::server {

using http::verb;

bool is_exempt_path(std::string_view path) {
  return path == "/api/v1/service/shutdown" || path.starts_with("/api/v1/service/shutdown/") ||
         path == "/api/v1/local-backups" || path.starts_with("/api/v1/local-backups/");
}

std::size_t body_limit_for(const Router::BodyLimits& route_limits, verb method, std::string_view path) {
  const auto own = route_limits ? route_limits(method, path) : std::nullopt;
  return own && *own > kStateChangeBodyLimit ? *own : kStateChangeBodyLimit;
}

bool buffers_body(const Request& request, const Router::BodyLimits& route_limits) {
  if (!request.expects_continue()) return true;
  const auto own = route_limits ? route_limits(request.method(), request.path()) : std::nullopt;
  if (!own) return false;
  const auto length = request.announced_length();
  return !length || *length <= *own;
}

Layer stopping_gate(std::shared_ptr<GateState> state, Router::BodyLimits route_limits) {
  return [state = std::move(state), route_limits = std::move(route_limits)](
             Request& request, const Handler& next) -> asio::awaitable<Response> {
    const verb method = request.method();
    const std::string_view path = request.path();
    if (method == verb::get || method == verb::head || is_exempt_path(path)) co_return co_await next(request);

    // The body is refused before the lock is taken, so an oversized request
    // never holds back a shutdown.
    const std::size_t limit = body_limit_for(route_limits, method, path);
    if (buffers_body(request, route_limits)) {
      const auto body = co_await request.body(limit);
      if (!body) co_return api_error::into_response(api_error::kInvalidRequest);
    } else if (const auto length = request.announced_length(); length && *length > limit) {
      co_return api_error::into_response(api_error::kInvalidRequest);
    }

    Response answer;
    {
      auto admission = co_await state->admit(path == "/api/bridge/v1");
      switch (admission.decision) {
        case GateState::Decision::Admit:
          answer = co_await next(request);
          break;
        case GateState::Decision::Stopping:
          answer = api_error::into_response(api_error::kServiceStopping);
          break;
        case GateState::Decision::Failed:
          answer = api_error::into_response(api_error::kStorageError);
          break;
      }
    }
    state->answered();
    co_return answer;
  };
}

}  // namespace korvelin::web::server
