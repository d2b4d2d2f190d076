#pragma once
// Per-user locations by the XDG base directory rules (a variable counts only when absolute), as pure
// functions over an environment lookup so that tests can pass their own environment.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin::platform {

// Value of an environment variable, none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// This process's environment.
EnvLookup process_environment();

// $HOME.
std::optional<std::filesystem::path> home_directory(const EnvLookup& env);
// $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> data_home(const EnvLookup& env);
// $XDG_STATE_HOME, else $HOME/.local/state.
std::optional<std::filesystem::path> state_home(const EnvLookup& env);
// $XDG_RUNTIME_DIR (no fallback: it must come from the session).
std::optional<std::filesystem::path> runtime_directory(const EnvLookup& env);
// $TMPDIR, else /tmp.
std::filesystem::path temp_directory(const EnvLookup& env);
// The per-user Korvelin data root: data home + "/korvelin".
std::optional<std::filesystem::path> korvelin_data_root(const EnvLookup& env);

}  // namespace korvelin::platform
