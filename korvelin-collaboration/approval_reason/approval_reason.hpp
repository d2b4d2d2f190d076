#pragma once
// Whether an agent process may start now, asked before every launch, resume
// and runtime restart: a scheduling step of a pump pass starts at most one
// process (later starts wait for the next pass), and the service's admission
// pool holds the global, per-instance and per-runtime limits.
#include <expected>
#include <optional>
#include <string_view>

#include "korvelin-collaboration/admission_pool/admission_pool.hpp"
#include "korvelin-collaboration/engine/live_sessions.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::approval_reason {

// None when the start may go ahead; otherwise why it waits:
// "startup_queue" for a new process (`start` set) inside a scheduling step
// that has already started its one process, without asking the pool; else
// the pool's answer for a working session of `instance` in the engine's
// project ("instance_parallel_limit", "runtime_parallel_limit" or, for a new
// process, "global_process_limit"). "storage_error" when the pool is broken.
// Nothing is taken from the pool.
std::expected<std::optional<std::string_view>, vocab::CollaborationErrorKind> admission_or_startup(
    const engine::Engine& engine, const admission_pool::AdmissionInstance& instance, bool start);

}  // namespace korvelin::collab::approval_reason
