#include "korvelin-collaboration/engine/authorize.hpp"

#include "korvelin-collaboration/commands/settings_commands.hpp"

namespace korvelin::collab::engine {

Status set_return_gather(Engine& engine, std::string_view command_id, std::optional<std::uint8_t> seconds) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY_VOID(commands::set_return_gather(*engine.collab, command_id, seconds));
  return {};
}

Status authorize(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                 bool allow_native_config, bool allow_model_calls, std::uint32_t max_turns) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY_VOID(commands::authorize(*engine.collab, command_id, expected_version,
                                  {allow_native_config, allow_model_calls, max_turns}));
  return {};
}

}  // namespace korvelin::collab::engine
