#include "korvelin-vocab/agent_runtime.hpp"

#include <algorithm>

#include "korvelin-support/json/record.hpp"

namespace korvelin::vocab {

namespace {

bool is_lead_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_id_byte(char c) { return is_lead_byte(c) || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::optional<AgentRuntime> AgentRuntime::parse(std::string_view text) {
  if (text == "codex") return codex();
  if (text == "claude") return claude();
  if (text.empty() || text.size() > max_custom_id_bytes) return std::nullopt;
  if (!is_lead_byte(text.front()) || !std::all_of(text.begin(), text.end(), is_id_byte)) {
    return std::nullopt;
  }
  return AgentRuntime(Kind::Custom, std::string(text));
}

json::Decoded<AgentRuntime> AgentRuntime::deserialize(std::string_view text) {
  auto runtime = parse(text);
  if (!runtime) {
    return std::unexpected(json::DecodeError{json::Fault::Data, std::string(agent_runtime_error), {}, {}});
  }
  return std::move(*runtime);
}

json::Decoded<AgentRuntime> AgentRuntime::from_json_value(const json::Value& value) {
  return json::from_value<AgentRuntime>(value);
}

std::string_view AgentRuntime::fmt() const {
  switch (kind_) {
    case Kind::Codex: return "codex";
    case Kind::Claude: return "claude";
    case Kind::Custom: return id_;
  }
  return id_;
}

}  // namespace korvelin::vocab

namespace korvelin::json::detail {

void CodecFor<vocab::AgentRuntime>::read(ReadCtx& ctx, void* out) {
  auto runtime = vocab::AgentRuntime::parse(ctx.src->read_string());
  if (!runtime) ctx.src->fail_data(std::string(vocab::agent_runtime_error));
  *static_cast<vocab::AgentRuntime*>(out) = std::move(*runtime);
}

void CodecFor<vocab::AgentRuntime>::write(Sink& sink, const void* in) {
  sink.string(static_cast<const vocab::AgentRuntime*>(in)->fmt());
}

}  // namespace korvelin::json::detail
