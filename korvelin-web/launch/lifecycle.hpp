#pragma once
// The service lifecycle: owns a running service from the moment its socket
// listens until the process may exit. It accepts connections and keeps the
// pump thread alive; when serving ends (a finish over HTTP, an external stop,
// or a failed listening socket) it stops in one fixed order: announce the
// stop, record a shutdown of its own when nobody asked for one, pause and
// settle every open project, close the browser, journal "listener_closing",
// close the listener and drain the connections (5 seconds, then cut), wait
// for the background work and the pump thread, journal "listener_closed".
// Only a fully confirmed stop succeeds: then the process exits 0.
#include <boost/asio/awaitable.hpp>

#include "korvelin-web/launch/assembly.hpp"
#include "korvelin-web/server/runtime.hpp"
#include "korvelin-web/launch/stop_signals.hpp"

namespace korvelin::web::launch::lifecycle {

// Runs the service to its end. Gives success, `ServeFailed` when accepting
// failed (and the stop was otherwise clean), or `NativeShutdownUnconfirmed`
// when any step of the stop failed, the outcome is not fully confirmed (also
// when a finish acknowledged the unconfirmed items), or the pump thread ended
// abnormally. The ready file is removed on every path. `runtime` supplies
// the blocking pool for the stop's synchronous work; it must outlive the run.
boost::asio::awaitable<LifecycleResult> run(server::Runtime& runtime, RunningService service,
                                            ExternalStopSignal external_stop);

}  // namespace korvelin::web::launch::lifecycle
