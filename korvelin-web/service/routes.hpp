#pragma once
// The routes under /api/v1/service: the status (also the shutdown preview),
// the build information, and the shutdown request, finish and retry. Every
// route takes request bodies of at most 128 KiB.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "korvelin-support/json/codec.hpp"

#include "korvelin-web/server/blocking_pool.hpp"
#include "korvelin-web/server/router.hpp"
#include "korvelin-web/service/open_projects_view.hpp"

namespace korvelin::web {

class ServiceState;

namespace service {

inline constexpr std::size_t kServiceBodyLimit = 131'072;

// The build information of this service: {"backend_version", "capabilities":
// {"desktop_cors", "has_web_dir", "unified_events"}, "schema_version",
// "service_id"}.
struct BuildCapabilities {
  bool desktop_cors = true;
  bool has_web_dir = false;
  bool unified_events = true;
};
struct BuildInfo {
  std::string backend_version;
  BuildCapabilities capabilities;
  std::uint32_t schema_version = 1;
  std::string service_id;
};
const json::Record& describe(json::of<BuildCapabilities>);
const json::Record& describe(json::of<BuildInfo>);

inline constexpr std::string_view kBackendVersion = "0.2.13";

// `pool` must outlive the router.
server::Router router(std::shared_ptr<ServiceState> state, std::shared_ptr<OpenProjectsView> projects,
                      server::BlockingPool& pool);

}  // namespace service
}  // namespace korvelin::web
