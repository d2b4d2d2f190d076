#pragma once
// Delivery of the task outbox to agent sessions: a queued message is
// claimed under a lease with a token no attempt has carried, marked as being
// written, given the receipt of what the write achieved, and confirmed once
// its recipient shows it arrived. Expired leases go back to the queue (never
// written) or to reconciliation (maybe written); queued messages that no
// longer make sense are retired. Every call is one immediate transaction and
// takes its times from the caller.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "korvelin-application/outbox.hpp"
#include "korvelin-application/service/application_service.hpp"
#include "korvelin-application/sqlite/outbox.hpp"

namespace korvelin::application::outbox {

using sqlite::DeliveryClaim;
using OutboxRow = sqlite::OutboxEntry;

// A claim together with the message to be written.
struct WritingDelivery {
  DeliveryClaim claim;
  OutboundMessage message;
  bool operator==(const WritingDelivery&) const = default;
};

struct LeaseSweepCounts {
  std::uint64_t requeued = 0;     // claimed, never written
  std::uint64_t reconciling = 0;  // being written or written, not confirmed
  bool operator==(const LeaseSweepCounts&) const = default;
};

// The most ids one retirement call looks at.
inline constexpr std::size_t max_retire_batch = 256;

Result<DeliveryClaim> claim_message(ApplicationService& service, std::string_view caller_key, std::int64_t message_id,
                                    std::string token, std::int64_t now_ms, std::int64_t lease_ms);
Result<WritingDelivery> begin_writing(ApplicationService& service, std::string_view caller_key,
                                      const DeliveryClaim& claim, std::int64_t now_ms);
// Takes no caller key: the claim is the proof of ownership, so this must
// stay engine-internal. The row as stored afterwards.
Result<OutboxRow> record_write_outcome(ApplicationService& service, const WritingDelivery& delivery,
                                       const WriteReceipt& receipt);
Result<void> confirm_delivery(ApplicationService& service, std::string_view caller_key, const DeliveryClaim& claim);
Result<LeaseSweepCounts> sweep_expired_leases(ApplicationService& service, std::string_view caller_key,
                                              std::int64_t now_ms);
// The number of messages retired.
Result<std::uint64_t> retire_obsolete_messages(ApplicationService& service, std::string_view caller_key,
                                               std::span<const std::int64_t> message_ids, std::int64_t at_ms);
// True when a Feedback message for the user was retired as mirrored.
Result<bool> retire_mirrored_feedback(ApplicationService& service, std::string_view caller_key,
                                      std::int64_t message_id, std::int64_t at_ms);

}  // namespace korvelin::application::outbox
