#pragma once
// Queues the outbound messages of an applied task command in the caller's
// write transaction: all of them or, on any failure, none (the caller rolls
// the transaction back).
#include "korvelin-application/outbox.hpp"
#include "korvelin-application/sqlite/store.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvelin::application::outbox {

// The new outbox row ids in queueing order; empty when the command causes
// no message.
Result<std::vector<std::int64_t>> queue_command_messages(sqlite::WriteTransaction& transaction,
                                                         std::string_view command_id, const domain::task::Task& task,
                                                         const domain::Command& command);

}  // namespace korvelin::application::outbox
