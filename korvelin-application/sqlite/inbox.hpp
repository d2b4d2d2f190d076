#pragma once
// The inbox of facts: every `RecordFact` command leaves one entry, applied
// or pending with the reason the task refused it, until a reconciliation
// applies it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/sqlite/pages.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-domain/principal.hpp"
#include "korvelin-domain/task_records.hpp"

namespace korvelin::application::sqlite {

enum class InboxState : std::uint8_t { Pending, Applied };

struct InboxEntry {
  domain::Principal principal;  // reconciliation applies the fact as this principal
  std::string id;               // the id of the `RecordFact` command that brought the fact
  std::string task_id;
  domain::Fact fact;
  std::optional<std::string> problem;  // why the task refused it; none once applied
  InboxState state = InboxState::Pending;
  bool operator==(const InboxEntry&) const = default;
};

// Inserts the entry, or with `update` changes only its state and problem
// (fact, principal and task stay as first written).
Result<void> write_inbox_entry(WriteTransaction& transaction, const InboxEntry& entry, bool update);
// NotFound for an unknown id; an entry that does not read back is
// CorruptStore.
Result<InboxEntry> read_inbox_entry(db::Connection& connection, std::string_view id);
// Pending entries after `cursor` (an inbox id) in id order, in a read
// transaction of its own; one unreadable entry fails the page.
Result<KeysetPage<InboxEntry, std::string>> page_pending_inbox(TaskStore& store,
                                                               std::optional<std::string_view> cursor,
                                                               std::uint16_t limit);

}  // namespace korvelin::application::sqlite
