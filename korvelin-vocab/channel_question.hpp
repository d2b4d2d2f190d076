#pragma once
// The reply a native question expects: a choice among texts, free text, or a
// small form of several questions. Built by the channel drivers from the
// agent's question, carried to the engine in the question event and kept in
// the conversation state with the question, in its stored form tagged by
// `kind`.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvelin-support/json/record.hpp"

namespace korvelin::vocab::channel_question {

struct ChannelQuestionOption {
  std::string label;
  std::string description;
  bool operator==(const ChannelQuestionOption&) const = default;
};
const json::Record& describe(json::of<ChannelQuestionOption>);

// One field of a native questionnaire; without options it asks for free text.
struct ChannelQuestionField {
  std::string id;
  std::string header;
  std::string question;
  std::optional<std::vector<ChannelQuestionOption>> options;
  bool allow_other = false;
  bool operator==(const ChannelQuestionField&) const = default;
};
const json::Record& describe(json::of<ChannelQuestionField>);

struct Select {
  std::vector<std::string> options;
  bool operator==(const Select&) const = default;
};
struct Input {
  std::optional<std::string> placeholder;
  bool operator==(const Input&) const = default;
};
struct Form {
  std::vector<ChannelQuestionField> questions;
  bool operator==(const Form&) const = default;
};

// Tagged by `kind`: "select", "input" or "form".
struct ChannelQuestionInput : std::variant<Select, Input, Form> {
  using variant::variant;
};
const json::Variant& describe(json::of<ChannelQuestionInput>);

}  // namespace korvelin::vocab::channel_question
