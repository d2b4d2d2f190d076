#pragma once
// The stopping gate, the layer under the guard layer: it reads the body of
// every state-changing request whole under a limit chosen by its route, keeps
// new state-changing work out once the service has begun to stop (the
// service holds its operations lock shared while such a request runs, so a
// shutdown waits for it), and tells the service when such a request has been
// answered. What the gate needs of the service comes through GateState.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "korvelin-web/server/http.hpp"
#include "korvelin-web/server/router.hpp"

namespace korvelin::web::server {

inline constexpr std::size_t kStateChangeBodyLimit = 131'072;

// The service's side of the gate.
class GateState {
 public:
  enum class Decision : std::uint8_t {
    Admit,     // the request runs
    Stopping,  // "service_stopping"
    Failed,    // the service state cannot be read: "storage_error"
  };
  struct Admission {
    Decision decision = Decision::Failed;
    // Held while an admitted request runs; dropping it lets a shutdown on.
    std::shared_ptr<void> hold;
  };

  virtual ~GateState() = default;
  // Whether a state-changing request may run now; `tool_call` for the
  // agents' tool-call endpoint, which a stopping service still admits.
  virtual asio::awaitable<Admission> admit(bool tool_call) = 0;
  // A state-changing request has been answered (admitted or not).
  virtual void answered() = 0;
};

// The body limit of a state-changing request (any method but GET and HEAD):
// 131,072 bytes, or the route's own limit where that is larger.
std::size_t body_limit_for(const Router::BodyLimits& route_limits, http::verb method, std::string_view path);

// Whether the gate reads the body of a state-changing request before it
// decides. Yes, unless the client waits for "100 Continue" and nothing would
// read its body: no route of this method and path has a body limit of its
// own, or that limit already refuses the announced length. Such a client then
// gets its final answer without being asked for the body (a length over the
// gate's limit is still refused by the gate).
bool buffers_body(const Request& request, const Router::BodyLimits& route_limits);

// Paths that pass the gate for every method, unbuffered and unlocked: the
// shutdown protocol and the local backups.
bool is_exempt_path(std::string_view path);

// "running" admits every state-changing request; "stopping" only the
// tool-call endpoint; every later phase none.
Layer stopping_gate(std::shared_ptr<GateState> state, Router::BodyLimits route_limits);

}  // namespace korvelin::web::server
