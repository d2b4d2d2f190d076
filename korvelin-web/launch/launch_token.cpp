#include "korvelin-web/launch/launch_token.hpp"

#include "korvelin-support/random.hpp"

namespace korvelin::web::launch::launch_token {

std::expected<std::string, StartupError> generate() {
  auto token = support::random_hex(32);
  if (!token) return std::unexpected(StartupError(StartupError::RandomUnavailable));
  return std::move(*token);
}

}  // namespace korvelin::web::launch::launch_token
