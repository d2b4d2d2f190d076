#pragma once
// The stopping gate, the layer under the guard layer: it reads the body of
// every state-changing request whole under a limit chosen by its path, keeps
// new state-changing work out once the service has begun to stop (holding
// the operations lock shared while such a request runs, so a shutdown waits
// for it), and wakes the pump thread when such a request has been answered.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "korvelin-web/api_error.hpp"
#include "korvelin-web/server/body_limits.hpp"
#include "korvelin-web/server/http.hpp"

namespace korvelin::web {
class ServiceState;
class PumpWakeSignal;
}  // namespace korvelin::web

namespace korvelin::web::service {

// "running" admits every state-changing request; "stopping" only the
// tool-call endpoint; every later phase none.
server::Layer stopping_gate(std::shared_ptr<ServiceState> state, std::shared_ptr<PumpWakeSignal> pump_wake);

}  // namespace korvelin::web::service
