#pragma once
// The request-body limits of the stopping gate, chosen by method and raw
// path, and the paths that pass the gate unbuffered.
#include <cstddef>
#include <string_view>

#include "korvelin-web/server/http.hpp"

namespace korvelin::web::service {

inline constexpr std::size_t kStateChangeBodyLimit = 131'072;

// The body limit of a state-changing request (any method but GET and HEAD)
// on the raw `path`.
std::size_t body_limit_for(server::http::verb method, std::string_view path);

// Paths that pass the gate for every method, unbuffered and unlocked: the
// shutdown protocol and the local backups.
bool is_exempt_path(std::string_view path);

}  // namespace korvelin::web::service
