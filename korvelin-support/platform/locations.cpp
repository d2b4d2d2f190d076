#include "korvelin-support/platform/locations.hpp"

#include <cstdlib>

namespace korvelin::platform {

namespace {

std::optional<std::filesystem::path> absolute_variable(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> xdg_or_home(const EnvLookup& env, std::string_view variable,
                                                 const char* below_home) {
  if (auto dir = absolute_variable(env, variable)) return dir;
  if (auto home = home_directory(env)) return *home / below_home;
  return std::nullopt;
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> home_directory(const EnvLookup& env) { return absolute_variable(env, "HOME"); }

std::optional<std::filesystem::path> data_home(const EnvLookup& env) {
  return xdg_or_home(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> state_home(const EnvLookup& env) {
  return xdg_or_home(env, "XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> runtime_directory(const EnvLookup& env) {
  return absolute_variable(env, "XDG_RUNTIME_DIR");
}

std::filesystem::path temp_directory(const EnvLookup& env) {
  return absolute_variable(env, "TMPDIR").value_or(std::filesystem::path("/tmp"));
}

std::optional<std::filesystem::path> korvelin_data_root(const EnvLookup& env) {
  auto home = data_home(env);
  if (!home) return std::nullopt;
  return *home / "korvelin";
}

}  // namespace korvelin::platform
