#pragma once
// A question that an agent put to the user and the coordinator, with its
// options, every answer given and, for a question the agent's own session
// raised, the native part that ties it to that session and request.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/channel_question.hpp"

namespace korvelin::collab::lab_state {

// How far the answer to a native question has come on its way back.
enum class NativeResponseDelivery : std::uint8_t { Pending, Saved, NotQueued, Queued, Written, Reconcile, Resolved };
const json::Words& describe(json::of<NativeResponseDelivery>);

// The reply form of a native question is shared with the agent channels,
// which build it.
using vocab::channel_question::ChannelQuestionField;
using vocab::channel_question::ChannelQuestionInput;
using vocab::channel_question::ChannelQuestionOption;
namespace channel_question = vocab::channel_question;

struct QuestionOption {
  std::string label;
  std::optional<std::string> description;  // left out when none
  bool operator==(const QuestionOption&) const = default;
};
const json::Record& describe(json::of<QuestionOption>);

struct NativeQuestion {
  ControlBinding binding;
  std::string request_id;
  ChannelQuestionInput input;
  NativeResponseDelivery response_delivery = NativeResponseDelivery::Pending;
  bool cancelled = false;
  bool operator==(const NativeQuestion&) const = default;
};
const json::Record& describe(json::of<NativeQuestion>);

struct QuestionAnswer {
  std::string command_id;
  std::string text;
  std::string answered_by;
  std::uint64_t answered_at_ms = 0;
  bool effective = false;  // the first effective answer settles the question
  bool operator==(const QuestionAnswer&) const = default;
};
const json::Record& describe(json::of<QuestionAnswer>);

struct Question {
  std::string id;
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
  std::string instance_id;
  std::string question;
  std::vector<QuestionOption> options;  // left out when empty
  bool allow_custom = true;
  std::optional<std::string> answer;
  std::optional<std::string> answered_by;
  std::optional<std::uint32_t> revision;
  std::optional<std::string> dependent_work;
  std::vector<QuestionAnswer> answers;  // always written
  std::optional<std::string> closed_reason;
  std::optional<NativeQuestion> native;  // left out when none, never null
  bool operator==(const Question&) const = default;
};
const json::Record& describe(json::of<Question>);

}  // namespace korvelin::collab::lab_state
