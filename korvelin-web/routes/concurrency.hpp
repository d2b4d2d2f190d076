#pragma once
// GET and PUT /api/v1/service/concurrency: the admission pool's settings
// with its usage, and an idempotent, versioned change of them (on the
// blocking pool; bodies of at most 128 KiB).
#include <memory>

#include "korvelin-web/routes/table.hpp"
#include "korvelin-web/service/concurrency.hpp"

namespace korvelin::web::routes {

void add_concurrency_routes(RouteTable& table, std::shared_ptr<service::concurrency::ConcurrencySettings> settings);

}  // namespace korvelin::web::routes
