#pragma once
// The runtime an agent instance runs on: the built-in Codex and Claude, or a
// custom runtime named by its own id (1–80 bytes, first [a-z0-9], the rest
// [a-z0-9._-]). One rule for every record that stores or reads a runtime.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvelin-support/json/codec.hpp"
#include "korvelin-support/json/error.hpp"

namespace korvelin::vocab {

// The reading error of a string that is not a runtime id.
inline constexpr std::string_view agent_runtime_error = "invalid agent runtime";

class AgentRuntime {
 public:
  enum class Kind : std::uint8_t { Codex, Claude, Custom };

  static constexpr std::size_t max_custom_id_bytes = 80;

  // Codex: what a record holds before its runtime member is read.
  AgentRuntime() = default;

  static AgentRuntime codex() { return AgentRuntime(Kind::Codex, {}); }
  static AgentRuntime claude() { return AgentRuntime(Kind::Claude, {}); }

  // "codex" and "claude" are always the built-ins; any other valid id is a
  // custom runtime. None for an invalid text (case matters: "Codex" is
  // invalid).
  static std::optional<AgentRuntime> parse(std::string_view text);

  // A JSON string's text, read as `parse`; an invalid id is a data error
  // with the message "invalid agent runtime".
  static json::Decoded<AgentRuntime> deserialize(std::string_view text);
  // A JSON string as `deserialize`; any other value is the reader's
  // invalid-type error (expecting "a string"). Records with a runtime member
  // use the same codec.
  static json::Decoded<AgentRuntime> from_json_value(const json::Value& value);

  Kind kind() const { return kind_; }
  // The written form: "codex", "claude" or the custom id as parsed.
  std::string_view fmt() const;

  bool operator==(const AgentRuntime&) const = default;
  // Ordered by written form, byte by byte, as keys of stored maps are.
  std::strong_ordering operator<=>(const AgentRuntime& other) const { return fmt() <=> other.fmt(); }

 private:
  AgentRuntime(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}
  Kind kind_ = Kind::Codex;
  std::string id_;  // custom runtimes only
};

}  // namespace korvelin::vocab

// A runtime is a JSON string holding its written form.
template <>
struct korvelin::json::detail::CodecFor<korvelin::vocab::AgentRuntime> {
  static void read(ReadCtx& ctx, void* out);
  static void write(Sink& sink, const void* in);
  static constexpr Codec codec{&read, &write};
};
