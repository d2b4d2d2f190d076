#pragma once
// A project registry for engine tests: registrations held in memory, each
// read counted and answering the scripted failure when one is set.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/engine/services.hpp"

namespace korvelin::collab::engine::testing {

class FakeProjectRegistry : public ProjectRegistry {
 public:
  std::map<std::string, registry::ProjectRegistration, std::less<>> projects;
  std::optional<Kind> failure;
  int reads = 0;

  std::expected<registry::ProjectRegistration, Kind> read_project(std::string_view project_id) override {
    ++reads;
    if (failure) return std::unexpected(*failure);
    const auto found = projects.find(project_id);
    if (found == projects.end()) return std::unexpected(Kind(Kind::NotFound));
    return found->second;
  }
};

// A shared registry handle around `registry`.
inline ProjectRegistryHandle registry_handle(std::unique_ptr<ProjectRegistry> registry) {
  return std::make_shared<support::Poisonable<std::unique_ptr<ProjectRegistry>>>(std::move(registry));
}

}  // namespace korvelin::collab::engine::testing
