#include "korvelin-web/routes/table.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvelin::web::routes::detail {

void bad_route(std::string_view pattern, const char* why) {
  std::fprintf(stderr, "route table: %.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(), why);
  std::abort();
}

Reply refusal_of(const ServiceError& error) { return error_response(error); }

Reply refusal_of(exec::StoreWorkError error) {
  return server::api_error::into_response(error == exec::StoreWorkError::Busy ? server::api_error::kBusy
                                                                              : server::api_error::kStorageError);
}

Reply body_refusal() { return server::api_error::into_response(server::api_error::kInvalidRequest); }

Reply handler_failed() { return server::api_error::into_response(server::api_error::kStorageError); }

}  // namespace korvelin::web::routes::detail
