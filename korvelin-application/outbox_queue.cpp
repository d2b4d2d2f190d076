#include "korvelin-application/outbox_queue.hpp"

#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-support/result.hpp"

namespace korvelin::application::outbox {

Result<std::vector<std::int64_t>> queue_command_messages(sqlite::WriteTransaction& transaction,
                                                         std::string_view command_id, const domain::task::Task& task,
                                                         const domain::Command& command) {
  // Every message is built before the first insert, so a command naming a
  // run or revision the task lacks queues nothing.
  KV_TRY(const std::vector<OutboundMessage> messages, command_messages(task, command));
  std::vector<std::int64_t> ids;
  ids.reserve(messages.size());
  for (const OutboundMessage& message : messages) {
    KV_TRY(const std::int64_t id, sqlite::insert_outbox_message(transaction, command_id, message.task, message));
    ids.push_back(id);
  }
  return ids;
}

}  // namespace korvelin::application::outbox
