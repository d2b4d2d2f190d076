#pragma once
// Everything the API's route declarations are built from: the assembled
// service's state and services. Each area's routes take what they need.
#include <filesystem>
#include <functional>
#include <memory>

namespace korvelin::web::service {
class ServiceState;
class OpenProjectsView;
class EventHub;
namespace directory_picker {
class DirectoryPicker;
}
namespace concurrency {
class ConcurrencySettings;
}
}  // namespace korvelin::web::service

namespace korvelin::web::routes {

class RouteTable;

struct RouteContext {
  std::shared_ptr<service::ServiceState> service_state;
  std::shared_ptr<service::OpenProjectsView> open_projects;
  std::shared_ptr<service::EventHub> event_hub;
  std::shared_ptr<service::directory_picker::DirectoryPicker> directory_picker;
  std::shared_ptr<service::concurrency::ConcurrencySettings> concurrency;
  std::filesystem::path web_dir;  // canonical; empty: API only
};

// Declares the routes of one area from the assembled state. A path and
// method that two areas both declare is a programming error and aborts at
// start-up.
using RouteBuilder = std::function<void(RouteTable& table, const RouteContext& context)>;

}  // namespace korvelin::web::routes
