#pragma once
// The launch token: 64 lower-case hex digits of 32 random bytes, made once per
// run. It leaves the service only in the launch link, and every API request
// must present it as its bearer token.
#include <expected>
#include <string>

#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web::launch::launch_token {

// A failed random source is RandomUnavailable: an unfilled buffer would make
// a predictable token, so there is no fallback.
std::expected<std::string, StartupError> generate();

}  // namespace korvelin::web::launch::launch_token
