#include "korvelin-collaboration/store/control_records.hpp"

#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

StoreResult<std::optional<std::string>> read_control_record(CollaborationStore& store, std::string_view kind,
                                                            std::string_view id) {
  return mapped(store.connection.query_optional<std::string>(
      "SELECT record FROM execution_control_records WHERE kind=?1 AND id=?2", kind, id));
}

StoreResult<void> upsert_control_text(CollaborationStore& store, std::string_view kind, std::string_view id,
                                      const support::utf8::CheckedText& text) {
  // The number of changed rows is not examined: a new (kind, id) gets a row,
  // an existing one its record replaced.
  KV_TRY_VOID(
      mapped(store.connection.execute("INSERT INTO execution_control_records(kind,id,record) VALUES(?1,?2,?3) "
                                      "ON CONFLICT(kind,id) DO UPDATE SET record=excluded.record",
                                      kind, id, text)));
  return {};
}

std::unexpected<ErrorKind> unwritable_record() { return std::unexpected(ErrorKind(ErrorKind::InvalidInput)); }

namespace {

// The rule of message ids: at most 512 bytes, checked text.
bool acceptable_mirror_text(std::string_view text) { return vocab::ids::validate_request_id(text).has_value(); }

constexpr std::string_view kDerivedSuffix = "-coordinator";

}  // namespace

StoreResult<std::string> ensure_worker_mirror(CollaborationStore& store, std::string_view message_id, bool derive) {
  if (!acceptable_mirror_text(message_id)) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY(std::optional<std::string> stored, read_control_string(store, control_kind::worker_mirror, message_id));
  if (stored) {
    if (!acceptable_mirror_text(*stored)) return std::unexpected(ErrorKind::CorruptStore);
    return std::move(*stored);
  }
  std::string mirror;
  if (derive && message_id.size() + kDerivedSuffix.size() <= vocab::identity::max_id_bytes) {
    mirror = std::string(message_id) + std::string(kDerivedSuffix);
  } else {
    KV_TRY(mirror, vocab::ids::new_prefixed_id("worker-mirror-"));
  }
  KV_TRY_VOID(upsert_control_string(store, control_kind::worker_mirror, message_id, mirror));
  return mirror;
}

}  // namespace korvelin::collab::store
