#include "korvelin-collaboration/store/activity_store.hpp"

#include <algorithm>
#include <cstdint>

#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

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

}  // namespace korvelin::collab::store


namespace korvelin::collab::store {

namespace {

using store::mapped;
using ErrorKind = store::ErrorKind;

bool is_terminal(lab_state::ActivityStatus status) {
  return status == lab_state::ActivityStatus::completed || status == lab_state::ActivityStatus::failed ||
         status == lab_state::ActivityStatus::declined;
}

std::string_view word(lab_state::ActivityStatus status) {
  return lab_state::activity_status_words[static_cast<std::size_t>(status)];
}

StoreResult<void> check_id(std::string_view id) { return vocab::ids::validate_request_id(id); }

// A row's record with its position and revision taken from the columns.
StoreResult<lab_state::ActivityRecord> from_row(std::int64_t ord, std::int64_t rev, std::string_view text) {
  KV_TRY(lab_state::ActivityRecord record, store::decode_stored<lab_state::ActivityRecord>(text));
  record.order = static_cast<std::uint64_t>(ord);
  record.rev = static_cast<std::uint64_t>(rev);
  return record;
}

template <class... Ps>
StoreResult<std::vector<lab_state::ActivityRecord>> read_rows(store::CollaborationStore& store, std::string_view sql,
                                                   const Ps&... params) {
  KV_TRY(const auto rows, mapped(store.connection.query_all<std::int64_t, std::int64_t, std::string>(sql, params...)));
  std::vector<lab_state::ActivityRecord> out;
  out.reserve(rows.size());
  for (const auto& [ord, rev, text] : rows) {
    KV_TRY(lab_state::ActivityRecord record, from_row(ord, rev, text));
    out.push_back(std::move(record));
  }
  return out;
}

bool payload_flag(const json::Value& payload, const char* name) {
  return payload.is_object() && payload.contains(name) && payload[name].is_boolean() && payload[name].get<bool>();
}
bool payload_word(const json::Value& payload, const char* name, std::string_view word) {
  return payload.is_object() && payload.contains(name) && payload[name].is_string() &&
         payload[name].get_ref<const std::string&>() == word;
}

// Cuts details to their limits and gives the references the record keeps.
std::vector<lab_state::ActivityDetailRef> cut_details(std::vector<ActivityDetail>& details, std::size_t budget) {
  std::vector<lab_state::ActivityDetailRef> refs;
  for (ActivityDetail& detail : details) {
    const std::size_t limit = detail.kind == lab_state::ActivityDetailKind::reasoning ? kMaxReasoningBytes : budget;
    if (detail.text.size() > limit) {
      detail.text.resize(support::utf8::cut_at_byte_budget(detail.text, limit).size());
      detail.truncated = true;
    }
    if (detail.kind == lab_state::ActivityDetailKind::diff) budget -= std::min(budget, detail.text.size());
    refs.push_back(
        lab_state::ActivityDetailRef{detail.id, detail.kind, detail.file_path, detail.text.size(), detail.truncated});
  }
  return refs;
}

}  // namespace

void apply_approval_status(lab_state::ActivityRecord& record, const application::Approval& approval, bool live,
                           std::optional<std::uint64_t> now_ms) {
  if (is_terminal(record.status)) return;
  const json::Value& payload = approval.payload;
  const bool resolved = payload_flag(payload, "resolved");
  if (approval.decision == false && (resolved || payload_word(payload, "response_delivery", "written"))) {
    record.status = lab_state::ActivityStatus::declined;
    if (!record.ended_at_ms) record.ended_at_ms = now_ms;
  } else if (!live || record.status == lab_state::ActivityStatus::unresolved || payload_flag(payload, "invalidated")) {
    record.status = lab_state::ActivityStatus::unresolved;
  } else if (!resolved && (!approval.decision || payload_word(payload, "response_delivery", "not_queued"))) {
    record.status = lab_state::ActivityStatus::awaiting_approval;
  } else if (record.started_at_ms) {
    record.status = lab_state::ActivityStatus::started;
  } else if (record.output) {
    record.status = lab_state::ActivityStatus::output_only;
  } else {
    record.status = lab_state::ActivityStatus::pending;
  }
}

namespace {

// Writes an already-stored activity again with the next 'rev'.
StoreResult<void> rewrite_activity(store::CollaborationStore& store, lab_state::ActivityRecord& record) {
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  record.rev = static_cast<std::uint64_t>(rev);
  auto text = json::try_to_text(record);
  if (!text) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE activities SET rev=?1,status=?2,record=?3 WHERE id=?4", rev,
                                              word(record.status), *text, record.id)));
  return {};
}

}  // namespace

StoreResult<void> refresh_approval_activities(store::CollaborationStore& store, const application::Approval& approval,
                                              const support::Clock& clock) {
  // Everything is read before the first update, so no statement writes the
  // table that an open query is still reading.
  KV_TRY(const auto rows, mapped(store.connection.query_all<std::string, std::optional<bool>>(
                              "SELECT a.record,t.active=1 AND json_extract(t.record,'$.state')!='reconcile' "
                              "FROM activities a INDEXED BY activity_approval JOIN turns t ON a.turn=t.id "
                              "WHERE a.approval_id=?1 AND a.status NOT IN ('completed','failed','declined') "
                              "ORDER BY a.ord",
                              approval.id)));
  std::optional<std::optional<std::uint64_t>> now;  // read once, when first needed
  for (const auto& [text, live] : rows) {
    KV_TRY(lab_state::ActivityRecord record, store::decode_stored<lab_state::ActivityRecord>(text));
    const lab_state::ActivityStatus before = record.status;
    if (!now) now = clock.now_ms_opt();
    apply_approval_status(record, approval, live.value_or(false), *now);
    if (record.status == before) continue;
    KV_TRY_VOID(rewrite_activity(store, record));
  }
  return {};
}

StoreResult<void> close_open_activities(store::CollaborationStore& store, std::string_view turn_id,
                                        const support::Clock& clock) {
  KV_TRY(const auto rows, mapped(store.connection.query_all<std::string, std::string>(
                              "SELECT id,record FROM activities WHERE turn=?1 AND status IN "
                              "('pending','started','output_only','awaiting_approval') ORDER BY ord",
                              turn_id)));
  for (const auto& [id, text] : rows) {
    KV_TRY(lab_state::ActivityRecord record, store::decode_stored<lab_state::ActivityRecord>(text));
    if (record.kind == lab_state::ActivityKind::plan || record.kind == lab_state::ActivityKind::reasoning) {
      record.status = lab_state::ActivityStatus::completed;
      record.ended_at_ms = clock.now_ms_opt();
    } else {
      record.status = lab_state::ActivityStatus::unresolved;
    }
    record.id = id;  // the row's key is the one updated
    KV_TRY_VOID(rewrite_activity(store, record));
  }
  return {};
}

StoreResult<bool> write_activity(store::CollaborationStore& store, lab_state::ActivityRecord& record,
                                 const std::optional<std::vector<ActivityDetail>>& details,
                                 bool rewrite_completed_reasoning, const support::Clock& clock) {
  KV_TRY_VOID(check_id(record.id));
  KV_TRY(store::db::Transaction transaction, store::sql_begin_immediate(store.connection));
  KV_TRY(const auto stored, mapped(store.connection.query_optional<std::int64_t, std::int64_t, std::string, std::string,
                                                                   std::string>(
                                "SELECT ord,rev,turn,status,record FROM activities WHERE id=?1", record.id)));
  KV_TRY(const auto liveness, mapped(store.connection.query_optional<std::optional<bool>>(
                                  "SELECT active=1 AND json_extract(record,'$.state')!='reconcile' FROM turns WHERE id=?1",
                                  record.turn_id)));
  if (!liveness) return std::unexpected(ErrorKind::NotFound);
  const bool live = liveness->value_or(false);

  std::int64_t ord = 0;
  bool unresolved = false;
  if (!stored) {
    KV_TRY(ord, next_feed_counter(store, kOrderCounter));
  } else {
    const auto& [stored_ord, stored_rev, stored_turn, stored_status, stored_text] = *stored;
    if (stored_turn != record.turn_id) return std::unexpected(ErrorKind::IdempotencyConflict);
    ord = stored_ord;
    if (stored_status == "completed" || stored_status == "failed" || stored_status == "declined") {
      KV_TRY(lab_state::ActivityRecord previous, from_row(stored_ord, stored_rev, stored_text));
      const bool rewrite = rewrite_completed_reasoning && live && previous.kind == lab_state::ActivityKind::reasoning &&
                           previous.status == lab_state::ActivityStatus::completed &&
                           record.kind == lab_state::ActivityKind::reasoning &&
                           record.status == lab_state::ActivityStatus::completed;
      if (!rewrite) {
        record = std::move(previous);
        return false;  // the guard rolls back
      }
    } else {
      unresolved = stored_status == "unresolved";
    }
  }

  if (!is_terminal(record.status) && (!live || unresolved)) {
    record.status = record.kind == lab_state::ActivityKind::plan || record.kind == lab_state::ActivityKind::reasoning
                        ? lab_state::ActivityStatus::completed
                        : lab_state::ActivityStatus::unresolved;
  }
  if (record.approval_id) {
    KV_TRY(const std::string state_text, store::read_state_text(store));
    KV_TRY(const lab_state::LabState state, lab_state::LabState::from_json(state_text));
    if (auto found = state.approvals.find(*record.approval_id); found != state.approvals.end()) {
      apply_approval_status(record, found->second, live, clock.now_ms_opt());
    }
  }
  record.order = static_cast<std::uint64_t>(ord);
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  record.rev = static_cast<std::uint64_t>(rev);

  std::optional<std::vector<ActivityDetail>> copies = details;
  if (copies) {
    KV_TRY(const std::int64_t other, mapped(store.connection.query_one<std::int64_t>(
                                         "SELECT coalesce(sum(bytes),0) FROM activity_details WHERE turn=?1 AND "
                                         "activity!=?2 AND kind='diff'",
                                         record.turn_id, record.id)));
    for (const ActivityDetail& detail : *copies) KV_TRY_VOID(check_id(detail.id));
    const std::size_t used = other < 0 ? 0 : static_cast<std::size_t>(other);
    record.details = cut_details(*copies, used >= kTurnDiffBudget ? 0 : kTurnDiffBudget - used);
  }

  auto text = json::try_to_text(record);
  if (!text || text->size() > kMaxActivityRecordBytes) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY_VOID(mapped(
      store.connection.execute("INSERT INTO activities(id,rev,ord,turn,task,run,role,status,record,approval_id) "
                               "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) ON CONFLICT(id) DO UPDATE SET rev=excluded.rev,"
                               "status=excluded.status,record=excluded.record,approval_id=excluded.approval_id",
                               record.id, rev, ord, record.turn_id, record.task_id, record.run_id,
                               lab_state::message_role_words[static_cast<std::size_t>(record.role)],
                               word(record.status), *text, record.approval_id)));
  if (copies) {
    KV_TRY_VOID(mapped(store.connection.execute("DELETE FROM activity_details WHERE activity=?1", record.id)));
    for (const ActivityDetail& detail : *copies) {
      KV_TRY_VOID(mapped(store.connection.execute(
          "INSERT INTO activity_details(activity,id,turn,kind,file_path,truncated,bytes,text) "
          "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
          record.id, detail.id, record.turn_id,
          detail.kind == lab_state::ActivityDetailKind::diff ? "diff" : "reasoning", detail.file_path, detail.truncated,
          static_cast<std::int64_t>(detail.text.size()), detail.text)));
    }
  }
  KV_TRY_VOID(store::sql_commit(transaction));
  return true;
}

StoreResult<void> attach_approval(store::CollaborationStore& store, std::string_view activity_id,
                                  std::string_view approval_id) {
  auto found = read_activity(store, activity_id);
  if (!found) return found.error() == ErrorKind::NotFound ? StoreResult<void>{} : std::unexpected(found.error());
  lab_state::ActivityRecord record = std::move(*found);
  if (!is_terminal(record.status) || record.approval_id) return {};
  KV_TRY(store::db::Transaction transaction, store::sql_begin_immediate(store.connection));
  record.approval_id = std::string(approval_id);
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  record.rev = static_cast<std::uint64_t>(rev);
  auto text = json::try_to_text(record);
  if (!text) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE activities SET rev=?1,record=?2,approval_id=?3 WHERE id=?4", rev,
                                              *text, approval_id, activity_id)));
  return store::sql_commit(transaction);
}

StoreResult<lab_state::ActivityRecord> read_activity(store::CollaborationStore& store, std::string_view activity_id) {
  KV_TRY_VOID(check_id(activity_id));
  KV_TRY(std::vector<lab_state::ActivityRecord> rows,
         read_rows(store, "SELECT ord,rev,record FROM activities WHERE id=?1", activity_id));
  if (rows.empty()) return std::unexpected(ErrorKind::NotFound);
  return std::move(rows.front());
}

StoreResult<ActivityDetail> read_activity_detail(store::CollaborationStore& store, std::string_view activity_id,
                                                 std::string_view detail_id) {
  KV_TRY_VOID(check_id(activity_id));
  KV_TRY_VOID(check_id(detail_id));
  KV_TRY(const auto row, mapped(store.connection.query_optional<std::string, std::optional<std::string>, bool, std::string>(
                             "SELECT kind,file_path,truncated,text FROM activity_details WHERE activity=?1 AND id=?2",
                             activity_id, detail_id)));
  if (!row) return std::unexpected(ErrorKind::NotFound);
  const auto& [kind, file_path, truncated, text] = *row;
  if (kind != "diff" && kind != "reasoning") return std::unexpected(ErrorKind::CorruptStore);
  return ActivityDetail{std::string(detail_id), text, file_path,
                        kind == "diff" ? lab_state::ActivityDetailKind::diff : lab_state::ActivityDetailKind::reasoning,
                        truncated};
}

StoreResult<std::vector<lab_state::ActivityRecord>> run_activities_after(store::CollaborationStore& store,
                                                              std::string_view task_id, std::string_view run_id,
                                                              const std::optional<std::string>& turn_id,
                                                              std::uint64_t after, std::uint32_t limit) {
  KV_TRY_VOID(check_id(task_id));
  KV_TRY_VOID(check_id(run_id));
  if (turn_id) KV_TRY_VOID(check_id(*turn_id));
  if (limit < 1 || limit > 51) return std::unexpected(ErrorKind::InvalidInput);
  const auto position = static_cast<std::int64_t>(std::min<std::uint64_t>(after, INT64_MAX));
  return read_rows(store,
                   "SELECT ord,rev,record FROM activities WHERE task=?1 AND run=?2 AND (?3 IS NULL OR turn=?3) "
                   "AND ord>?4 ORDER BY ord LIMIT ?5",
                   task_id, run_id, turn_id, position, static_cast<std::int64_t>(limit));
}

StoreResult<std::vector<lab_state::ActivityRecord>> run_lab_tool_activities(store::CollaborationStore& store,
                                                                 std::string_view task_id, std::string_view run_id) {
  KV_TRY_VOID(check_id(task_id));
  KV_TRY_VOID(check_id(run_id));
  return read_rows(store,
                   "SELECT ord,rev,record FROM activities WHERE task=?1 AND run=?2 AND "
                   "json_extract(record,'$.kind')='lab_tool' ORDER BY ord ASC",
                   task_id, run_id);
}

StoreResult<std::vector<lab_state::ActivityRecord>> open_reasoning_and_plan_activities(store::CollaborationStore& store,
                                                                            std::string_view turn_id) {
  return read_rows(store,
                   "SELECT ord,rev,record FROM activities WHERE turn=?1 AND status NOT IN "
                   "('completed','failed','declined') AND (id LIKE 'act-reasoning:%' OR id LIKE 'act-plan:%') "
                   "ORDER BY ord",
                   turn_id);
}

}  // namespace korvelin::collab::store
