#pragma once
// What one accepted task command produced, kept beside its request so that
// the same command id sent again is answered with the same outcome instead
// of being applied twice.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvelin-support/json/record.hpp"

namespace korvelin::application {

// What became of the fact a command recorded.
enum class FactDisposition : std::uint8_t { Applied, Pending };
inline constexpr std::string_view fact_disposition_words[] = {"Applied", "Pending"};
inline constexpr json::Words fact_disposition_table{"FactDisposition", fact_disposition_words};
constexpr const json::Words& describe(json::of<FactDisposition>) { return fact_disposition_table; }

struct CommandResult {
  std::uint64_t version = 0;  // the task's version after the command
  std::optional<FactDisposition> fact;  // none when the command recorded no fact; written as null
  std::vector<std::uint64_t> outbox_ids;  // in the order the messages were queued
  bool operator==(const CommandResult&) const = default;
};
const json::Record& describe(json::of<CommandResult>);

}  // namespace korvelin::application
