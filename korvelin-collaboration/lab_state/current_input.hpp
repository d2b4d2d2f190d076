#pragma once
// A user input sent into the turn a worker is running and how far it has
// got: the `record` of a "current_input" execution-control row, rewritten
// in place as the input progresses. The store queries this text by JSON
// path, so the keys and spellings are part of the stored contract.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

// The turn that a user input would reach: also the fourth element of a
// "send_current" request. All eight keys are always written; unknown keys
// are refused.
struct CurrentTurnBinding {
  std::string session_id;
  std::string attempt_id;
  std::string turn_id;
  std::string instance_id;
  std::string native_session_id;
  std::string native_turn_id;
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
  bool operator==(const CurrentTurnBinding&) const = default;
};
const json::Record& describe(json::of<CurrentTurnBinding>);

enum class CurrentInputState : std::uint8_t {
  prepared, attempting, awaiting_write, written, accepted, processed, not_written, rejected, uncertain, next_turn
};
inline constexpr std::string_view current_input_state_words[] = {
    "prepared", "attempting", "awaiting_write", "written", "accepted",
    "processed", "not_written", "rejected", "uncertain", "next_turn"};
inline constexpr json::Words current_input_state_table{"CurrentInputState", current_input_state_words};
constexpr const json::Words& describe(json::of<CurrentInputState>) { return current_input_state_table; }

enum class InputWriteReceipt : std::uint8_t { written, not_written, uncertain };
inline constexpr std::string_view input_write_receipt_words[] = {"written", "not_written", "uncertain"};
inline constexpr json::Words input_write_receipt_table{"InputWriteReceipt", input_write_receipt_words};
constexpr const json::Words& describe(json::of<InputWriteReceipt>) { return input_write_receipt_table; }

enum class NativeReceipt : std::uint8_t { accepted, rejected };
inline constexpr std::string_view native_receipt_words[] = {"accepted", "rejected"};
inline constexpr json::Words native_receipt_table{"NativeReceipt", native_receipt_words};
constexpr const json::Words& describe(json::of<NativeReceipt>) { return native_receipt_table; }

// The copy of the input mirrored to the coordinator. Unknown keys skipped.
struct CurrentInputMirrorView {
  std::string message_id;
  std::optional<MessageDelivery> delivery;
  std::optional<std::string> failure;
  std::optional<std::uint64_t> observed_at_ms;
  bool operator==(const CurrentInputMirrorView&) const = default;
};
const json::Record& describe(json::of<CurrentInputMirrorView>);

// Unknown keys are skipped; `coordinator_mirror` is left out when none,
// every other optional key is written as null.
struct CurrentInputView {
  CurrentTurnBinding target;
  CurrentInputState state = CurrentInputState::prepared;
  std::optional<std::uint64_t> write_id;
  std::optional<InputWriteReceipt> write_receipt;
  std::optional<NativeReceipt> native_receipt;
  std::optional<std::int64_t> rejection_code;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> created_at_ms;
  std::optional<std::uint64_t> observed_at_ms;
  bool can_send_next = false;
  std::optional<CurrentInputMirrorView> coordinator_mirror;
  bool operator==(const CurrentInputView&) const = default;
};
const json::Record& describe(json::of<CurrentInputView>);

// All five keys always written. Unknown keys are skipped.
struct CurrentInput {
  std::string message_id;
  CurrentInputView view;
  std::optional<std::string> moved_by;
  bool mirrored = false;
  bool attempted = false;
  bool operator==(const CurrentInput&) const = default;
};
const json::Record& describe(json::of<CurrentInput>);

}  // namespace korvelin::collab::lab_state
