#include "fuzz/checks.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>

#include "korvelin-application/approval.hpp"
#include "korvelin-application/execution_intent.hpp"
#include "korvelin-collaboration/admission_pool/concurrency_settings.hpp"
#include "korvelin-collaboration/lab_state/activity_record.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/registry/project_records.hpp"
#include "korvelin-collaboration/registry/published_material.hpp"
#include "korvelin-collaboration/task_mutations/mutation_intent_key.hpp"
#include "korvelin-collaboration/tool_evidence/tool_evidence.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::fuzz {
namespace {

using Fault = std::optional<std::string>;

std::string error_text(const json::DecodeError& error) { return "\"" + shown(error.text(), 200) + "\""; }

// Open arrays and objects at the deepest point of a value.
std::uint32_t depth_of(const json::Value& value) {
  if (!value.is_structured()) return 0;
  std::uint32_t deepest = 0;
  for (const json::Value& element : value) deepest = std::max(deepest, depth_of(element));
  return deepest + 1;
}

// A refusal from a text reader: a message, a position inside the text (a
// column counts characters, so it never passes the line's bytes), and only
// the kinds a reader without a byte limit can give.
Fault check_refusal(std::string_view input, const json::DecodeError& error) {
  if (error.message.empty()) return "refused without a message";
  if (!error.at) return "refused without a position: " + error_text(error);
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < input.size() && line < error.at->line; ++k) {
    if (input[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  if (error.at->line == 0 || line < error.at->line) return "refused on a line the text does not have: " + error_text(error);
  const std::size_t line_end = std::min(input.find('\n', line_start), input.size());
  if (error.at->column > line_end - line_start) return "refused past the end of its line: " + error_text(error);
  if (error.fault == json::Fault::TooLarge) return "refused as too large without a byte limit: " + error_text(error);
  return std::nullopt;
}

Fault check_value(const Input& in, bool& accepted) {
  const std::string_view input = in.text;
  const json::Decoded<json::Value>& value = in.value;
  if (!value) {
    if (Fault fault = check_refusal(input, value.error())) return fault;
    if (value.error().fault != json::Fault::Syntax) return "a value refused for its data: " + error_text(value.error());
    return std::nullopt;
  }
  accepted = true;
  if (depth_of(*value) > json::ReadLimits{}.max_depth) {
    return "accepted " + std::to_string(depth_of(*value)) + " open levels";
  }
  // A smaller byte limit refuses what the whole text needs.
  if (!input.empty()) {
    const auto limited = json::parse_value(input, {.max_bytes = input.size() - 1});
    if (limited || limited.error().fault != json::Fault::TooLarge) return "read past its byte limit";
  }
  for (const json::Style style : {json::Style::Compact, json::Style::Pretty}) {
    const std::string written = json::dump(*value, style);
    const auto again = json::parse_value(written);
    if (!again) return "its written text " + shown(written) + " is refused: " + error_text(again.error());
    if (!json::strict_equal(*value, *again)) return "its written text " + shown(written) + " reads as another value";
    if (json::dump(*again, style) != written) {
      return "written again it changes: " + shown(written) + " then " + shown(json::dump(*again, style));
    }
  }
  return std::nullopt;
}

template <class T>
std::string written(const T& record) {
  auto text = json::try_to_text(record);
  return text ? *text : "<writer failed: " + text.error() + ">";
}

// A record read from `input` by one source: written back compactly and
// pretty, as a value and as its positional array, each must read again as
// the same record, and the compact text must come out the same.
template <class T>
Fault check_written_forms(const T& record) {
  const auto text = json::try_to_text(record);
  if (!text) return "the writer refuses what the reader accepted: " + text.error();
  for (const bool body : {false, true}) {
    const json::Decoded<T> again = body ? json::from_body<T>(*text) : json::from_text<T>(*text);
    const char* reader = body ? "body" : "text";
    if (!again) return std::string("its written text ") + shown(*text) + " is refused by the " + reader + " reader: " + error_text(again.error());
    if (!(*again == record)) return std::string("its written text ") + shown(*text) + " reads back by the " + reader + " reader as " + shown(written(*again));
    if (written(*again) != *text) return "written again it changes: " + shown(*text) + " then " + shown(written(*again));
  }
  const auto pretty = json::try_to_text(record, json::Style::Pretty);
  if (!pretty) return "the pretty writer refuses what the compact one wrote: " + pretty.error();
  const json::Decoded<T> from_pretty = json::from_text<T>(*pretty);
  if (!from_pretty || !(*from_pretty == record)) return "its pretty text does not read back equal: " + shown(*pretty);

  const json::Value value = json::to_value(record);
  const json::Decoded<T> from_value = json::from_value<T>(value);
  if (!from_value) return "its JSON value " + shown(json::dump(value)) + " is refused: " + error_text(from_value.error());
  if (!(*from_value == record)) return "its JSON value " + shown(json::dump(value)) + " reads back as " + shown(written(*from_value));
  const auto parsed = json::parse_value(*text);
  if (!parsed) return "its written text is not JSON: " + shown(*text);
  if (json::dump(value) != json::dump(*parsed)) {
    return "its JSON value " + shown(json::dump(value)) + " differs from its text " + shown(*text);
  }
  if (const auto array = json::detail::write_array_form(json::detail::codec_of<T>(), &record)) {
    const json::Decoded<T> positional = json::from_text<T>(*array);
    if (!positional) return "its array form " + shown(*array) + " is refused: " + error_text(positional.error());
    if (!(*positional == record)) return "its array form " + shown(*array) + " reads back as " + shown(written(*positional));
  }
  return std::nullopt;
}

template <class T>
Fault check_record(const Input& in, bool& accepted) {
  const std::string_view input = in.text;
  const json::Decoded<T> text = json::from_text<T>(input);
  const json::Decoded<T> body = json::from_body<T>(input);
  // The body reader is the text reader with member paths.
  if (text.has_value() != body.has_value()) {
    return text ? "the body reader refuses what the text reader accepts: " + error_text(body.error())
                : "the text reader refuses what the body reader accepts: " + error_text(text.error());
  }
  if (!text) {
    if (Fault fault = check_refusal(input, text.error())) return "text reader " + *fault;
    if (Fault fault = check_refusal(input, body.error())) return "body reader " + *fault;
    if (text.error().message != body.error().message || text.error().at != body.error().at ||
        text.error().fault != body.error().fault) {
      return "the text and body readers refuse differently: " + error_text(text.error()) + " and " + error_text(body.error());
    }
    if (!text.error().path.empty()) return "the text reader gives a member path: " + error_text(text.error());
  } else {
    accepted = true;
    if (!(*text == *body)) return "the text and body readers read different records";
    // What a record reader takes must be JSON: skipped members included.
    if (!in.value) return "a record read from a text that is not JSON: " + error_text(in.value.error());
    if (Fault fault = check_written_forms(*text)) return fault;
  }

  // The same document as a parsed value (repeats collapsed, no index tags):
  // whatever reads must round-trip too.
  if (in.value) {
    const json::Decoded<T> from_value = json::from_value<T>(*in.value);
    if (from_value) {
      accepted = true;
      if (Fault fault = check_written_forms(*from_value)) return "from its value: " + *fault;
      // Where both sources take the document they must agree on it.
      if (text && !(*text == *from_value)) {
        return "the text and value readers read different records: " + shown(written(*text)) + " and " +
               shown(written(*from_value));
      }
    } else if (from_value.error().message.empty()) {
      return "the value reader refuses without a message";
    } else if (from_value.error().at) {
      return "the value reader gives a position: " + error_text(from_value.error());
    }
  }
  return std::nullopt;
}

template <class T>
Fault guarded(const Input& input, bool& accepted) {
  try {
    return check_record<T>(input, accepted);
  } catch (const std::exception& e) {
    return std::string("an exception escaped: ") + e.what();
  }
}

Fault guarded_value(const Input& input, bool& accepted) {
  try {
    return check_value(input, accepted);
  } catch (const std::exception& e) {
    return std::string("an exception escaped: ") + e.what();
  }
}

template <class T>
std::vector<std::string> examples() {
  const T record{};
  std::vector<std::string> out;
  for (const json::Style style : {json::Style::Compact, json::Style::Pretty}) {
    if (auto text = json::try_to_text(record, style)) out.push_back(std::move(*text));
  }
  if (auto array = json::detail::write_array_form(json::detail::codec_of<T>(), &record)) out.push_back(std::move(*array));
  return out;
}

std::vector<std::string> no_examples() { return {}; }

template <class T>
constexpr Target target(std::string_view name) {
  return {name, &guarded<T>, &examples<T>};
}

Target all_targets[] = {
    {"value", &guarded_value, &no_examples},
    target<collab::lab_state::LabState>("LabState"),
    target<collab::lab_state::ActivityRecord>("ActivityRecord"),
    target<collab::admission_pool::Update>("concurrency Update"),
    target<application::ExecutionIntent>("ExecutionIntent"),
    target<collab::task_mutations::Mutation>("Mutation"),
    target<application::Approval>("Approval"),
    target<collab::tool_evidence::NativeSkillsEvidence>("NativeSkillsEvidence"),
    target<collab::registry::StoredPublication>("StoredPublication"),
    target<collab::registry::ProjectRelocationOperation>("ProjectRelocationOperation"),
};

}  // namespace

std::span<Target> targets() { return all_targets; }

json::Decoded<json::Value> read_value(std::string_view text) {
  try {
    return json::parse_value(text);
  } catch (const std::exception& e) {
    // The check of the value target reports it; here it is only a refusal.
    return std::unexpected(json::DecodeError{json::Fault::Syntax, std::string("an exception escaped: ") + e.what(), {}, {}});
  }
}

std::string shown(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t k = 0; k < text.size() && k < limit; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (text.size() > limit) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace korvelin::fuzz
