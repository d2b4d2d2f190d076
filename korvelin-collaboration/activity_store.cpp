#include "korvelin-collaboration/activity_store.hpp"

namespace korvelin::collab::activity_store {

StoreResult<std::int64_t> next_feed_counter(store::CollaborationStore& store, std::string_view name) {
  return store::mapped(store.connection.query_one<std::int64_t>(
      "UPDATE feed_counters SET value=value+1 WHERE name=?1 RETURNING value", name));
}

StoreResult<std::int64_t> current_feed_rev(store::CollaborationStore& store) {
  return store::mapped(store.connection.query_one<std::int64_t>("SELECT value FROM feed_counters WHERE name='rev'"));
}

StoreResult<std::int64_t> next_feed_rev_tx(store::CollaborationStore& store) {
  KV_TRY(store::db::Transaction transaction, store::sql_begin_immediate(store.connection));
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  KV_TRY_VOID(store::sql_commit(transaction));
  return rev;
}

}  // namespace korvelin::collab::activity_store
