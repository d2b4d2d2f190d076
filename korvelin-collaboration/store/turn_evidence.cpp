#include "korvelin-collaboration/store/turn_evidence.hpp"

#include <nlohmann/json.hpp>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/budget.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-collaboration/store/usage.hpp"
#include "korvelin-collaboration/usage/usage_report.hpp"
#include "korvelin-support/uint128.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

namespace {

using vocab::UsdAmount;
using support::u128;

StoreResult<void> give_turn_next_rev(CollaborationStore& store, std::string_view turn_id) {
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE turns SET rev=?1 WHERE id=?2", rev, turn_id)));
  return {};
}

std::uint64_t order_before(std::uint64_t order) { return order == 0 ? 0 : order - 1; }

bool cumulative(const std::optional<vocab::TokenCoverage>& coverage) {
  return coverage && vocab::covers_whole_turn(*coverage);
}

// A whole-turn record's token total: input and output, plus both cache
// counts when the input leaves the cache out (none when one is missing).
std::optional<u128> token_total(const usage::TurnUsage& usage) {
  if (!usage.input_tokens || !usage.output_tokens || !usage.input_includes_cache) return std::nullopt;
  u128 total = static_cast<u128>(*usage.input_tokens) + *usage.output_tokens;
  if (!*usage.input_includes_cache) {
    const usage::UsageMetering* metering = usage.metering ? &*usage.metering : nullptr;
    if (!metering || !metering->cache_read_tokens || !metering->cache_write_tokens) return std::nullopt;
    total += static_cast<u128>(*metering->cache_read_tokens) + *metering->cache_write_tokens;
  }
  return total;
}

// A whole-turn record whose cumulative token counts are still trusted.
bool trusted_whole_turn_tokens(const usage::TurnUsage& usage) {
  return usage.scope == usage::UsageScope::turn_total && usage.metering && cumulative(usage.metering->token_coverage) &&
         !usage.metering->token_counter_regressed;
}

template <class T>
void take_if_none(std::optional<T>& mine, const std::optional<T>& stored) {
  if (!mine) mine = stored;
}

bool fell_below(const std::optional<std::uint64_t>& mine, const std::optional<std::uint64_t>& stored) {
  return mine && stored && *mine < *stored;
}

// What the new report says before anything is merged into it.
struct ReportMarks {
  bool snapshot = false;
  bool carries_cost = false;
  bool own_session_cost = false;  // its metering has a session cost
  bool metered_turn_cost = false;  // a whole-turn record whose metering has a cost
};

// The stored metering state carried into the new record.
void carry_stored_metering(usage::TurnUsage& merged, const usage::TurnUsage& stored, std::uint64_t order) {
  const usage::UsageMetering& previous = *stored.metering;
  if (!merged.metering) merged.metering = usage::UsageMetering{};
  usage::UsageMetering& metering = *merged.metering;
  if (stored.scope == usage::UsageScope::turn_total && merged.scope == usage::UsageScope::turn_total &&
      (fell_below(merged.input_tokens, stored.input_tokens) || fell_below(merged.output_tokens, stored.output_tokens) ||
       fell_below(metering.cache_read_tokens, previous.cache_read_tokens) ||
       fell_below(metering.cache_write_tokens, previous.cache_write_tokens))) {
    metering.token_counter_regressed = true;
  }
  metering.merge(previous, order);
  if (!metering.token_lower_bound && trusted_whole_turn_tokens(stored)) {
    if (const auto total = token_total(stored)) {
      metering.token_lower_bound = usage::TokenBound{vocab::DecimalCounter(*total), *previous.token_coverage};
    }
  }
  if (!metering.cost_lower_bound && stored.scope == usage::UsageScope::turn_total && !previous.cost_counter_regressed) {
    metering.cost_lower_bound = previous.cost_usd;
  }
}

// What a report of the same scope leaves out is taken from the stored record.
void fill_in_from_stored(usage::TurnUsage& merged, const usage::TurnUsage& stored, const ReportMarks& marks) {
  const bool input_changed = merged.input_tokens && (!stored.input_tokens || *stored.input_tokens != *merged.input_tokens ||
                                                      stored.input_includes_cache != merged.input_includes_cache);
  if (stored.metering) {
    const usage::UsageMetering& previous = *stored.metering;
    if (!merged.metering) merged.metering = usage::UsageMetering{};
    usage::UsageMetering& metering = *merged.metering;
    if (!marks.own_session_cost && !marks.metered_turn_cost && previous.cost_incomplete) {
      metering.cost_incomplete = true;
    }
    if (!input_changed) {
      take_if_none(metering.token_coverage, previous.token_coverage);
      take_if_none(metering.cache_read_tokens, previous.cache_read_tokens);
      take_if_none(metering.cache_write_tokens, previous.cache_write_tokens);
    }
    if (!metering.cost_incomplete) take_if_none(metering.cost_usd, previous.cost_usd);
  }
  if (!merged.input_tokens) {
    if (!merged.input_includes_cache) {
      merged.input_tokens = stored.input_tokens;
      merged.input_includes_cache = stored.input_includes_cache;
    } else if (stored.input_includes_cache == merged.input_includes_cache) {
      merged.input_tokens = stored.input_tokens;
    }
  }
  take_if_none(merged.output_tokens, stored.output_tokens);
  take_if_none(merged.cost_usd, stored.cost_usd);
  take_if_none(merged.session_cost_usd, stored.session_cost_usd);
  if (!merged.cost_source && !marks.carries_cost) merged.cost_source = stored.cost_source;
  if (merged.cost_source == stored.cost_source) take_if_none(merged.estimated_cost_usd, stored.estimated_cost_usd);
}

// A cost that is not the agent's own leaves no trace of the agent's figures.
void settle_cost_source(usage::TurnUsage& usage) {
  usage::UsageMetering* metering = usage.metering ? &*usage.metering : nullptr;
  if (!usage.cost_source)
    usage.cost_source = usage.carries_agent_cost() ? usage::CostSource::native : usage::CostSource::unknown;
  if (*usage.cost_source == usage::CostSource::native) {
    usage.estimated_cost_usd.reset();
    return;
  }
  usage.cost_usd.reset();
  usage.session_cost_usd.reset();
  if (metering) {
    metering->cost_usd.reset();
    metering->session_cost_usd.reset();
    metering->cost_lower_bound.reset();
    metering->cumulative_covered_order.reset();
    metering->cumulative_regressed = false;
    metering->cost_counter_regressed = false;
  }
  if (*usage.cost_source == usage::CostSource::unknown) usage.estimated_cost_usd.reset();
}

// The token and cost lower bounds only rise; a report below them marks the
// counter as regressed instead.
void raise_lower_bounds(usage::TurnUsage& usage) {
  usage::UsageMetering& metering = *usage.metering;
  if (trusted_whole_turn_tokens(usage)) {
    if (const auto total = token_total(usage)) {
      if (metering.token_lower_bound && *total < metering.token_lower_bound->tokens.value()) {
        metering.token_counter_regressed = true;
      } else {
        metering.token_lower_bound = usage::TokenBound{vocab::DecimalCounter(*total), *metering.token_coverage};
      }
    }
  }
  if (usage.scope == usage::UsageScope::turn_total && usage.cost_source == usage::CostSource::native &&
      metering.cost_usd && !metering.cost_counter_regressed) {
    if (metering.cost_lower_bound && *metering.cost_usd < *metering.cost_lower_bound) {
      metering.cost_counter_regressed = true;
    } else {
      metering.cost_lower_bound = metering.cost_usd;
    }
  }
}

// A session reading below what the session's earlier turns (and this turn's
// known part) already cost went backwards: the earlier reading is kept.
// The session's history, when read, is kept in `history` for the derived cost.
StoreResult<void> check_session_reading(CollaborationStore& store, std::string_view turn_id, usage::TurnUsage& merged,
                                        const std::optional<usage::TurnUsage>& stored, std::uint64_t order,
                                        const ReportMarks& marks, std::optional<SessionCostHistory>& history) {
  usage::UsageMetering& metering = *merged.metering;
  if (!marks.own_session_cost) {
    if (marks.metered_turn_cost && metering.session_cost_usd && !metering.cumulative_regressed) {
      metering.cumulative_covered_order = order_before(order);
    }
    return {};
  }
  if (metering.session_cost_usd && !metering.cumulative_regressed) {
    KV_TRY(history, session_history_before(store, turn_id));
    const auto limit = history->cumulative_cost.checked_add(metering.cost_lower_bound.value_or(UsdAmount{}));
    if (!limit) return std::unexpected(ErrorKind::CorruptStore);
    if (*metering.session_cost_usd < *limit || !history->complete()) {
      metering.cumulative_regressed = true;
      const usage::UsageMetering* previous = stored && stored->metering ? &*stored->metering : nullptr;
      if (previous && previous->session_cost_usd) {
        metering.session_cost_usd = previous->session_cost_usd;
        metering.cumulative_covered_order = previous->cumulative_covered_order
                                                ? previous->cumulative_covered_order
                                                : std::optional<std::uint64_t>(order_before(order));
      } else if (history->has_reading) {
        metering.session_cost_usd = history->last_reading;
        metering.cumulative_covered_order = history->covered_order;
      } else {
        metering.session_cost_usd.reset();
        metering.cumulative_covered_order.reset();
      }
    }
  }
  if (metering.cost_incomplete && !metering.cumulative_regressed) {
    metering.cumulative_covered_order = order_before(order);
  }
  return {};
}

StoreResult<std::optional<usage::TurnUsage>> stored_usage(CollaborationStore& store, std::string_view turn_id) {
  KV_TRY(const auto text, mapped(store.connection.query_optional<std::string>(
                              "SELECT record FROM turn_usage WHERE turn=?1", turn_id)));
  if (!text) return std::optional<usage::TurnUsage>{};
  KV_TRY(usage::TurnUsage usage, turn_usage_from_json(*text));
  return std::optional<usage::TurnUsage>(std::move(usage));
}

}  // namespace

bool is_start_rejection(const lab_state::TurnError& error) {
  if (error.code == "pi_prompt_rejected") return true;
  return error.code == "codex_turn_start_rejected" &&
         (!error.message || error.message->find("agent acceptance") == std::string::npos);
}

StoreResult<bool> record_turn_error(CollaborationStore& store, std::string_view turn_id,
                                    const lab_state::TurnError& error, CoordinatorRetryBookkeeping& retry,
                                    TurnCostReservations& reservations) {
  KV_TRY_VOID(vocab::ids::validate_request_id(turn_id));
  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));
  KV_TRY(const auto active,
         mapped(store.connection.query_optional<bool>("SELECT active=1 FROM turns WHERE id=?1", turn_id)));
  if (!active) return std::unexpected(ErrorKind::NotFound);
  if (!*active) return false;
  // A text that is not UTF-8 could never be read back.
  const auto text = json::try_to_text(error);
  if (!text || !support::utf8::valid(*text)) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY(const std::uint64_t inserted,
         mapped(store.connection.execute(
             "INSERT INTO turn_errors(turn,record) VALUES(?1,?2) ON CONFLICT(turn) DO NOTHING", turn_id, *text)));
  if (inserted == 0) {
    KV_TRY_VOID(sql_commit(transaction));
    return false;
  }
  KV_TRY(const lab_state::ChatTurn turn, read_turn(store, turn_id));
  KV_TRY_VOID(retry.on_turn_error(store, turn, error));
  KV_TRY_VOID(give_turn_next_rev(store, turn_id));
  if (is_start_rejection(error)) {
    KV_TRY_VOID(reservations.release_unused_reservation(store, turn_id, kNativeRefused));
  }
  KV_TRY_VOID(sql_commit(transaction));
  return true;
}

StoreResult<std::optional<lab_state::TurnError>> read_turn_error(CollaborationStore& store, std::string_view turn_id) {
  KV_TRY_VOID(vocab::ids::validate_request_id(turn_id));
  KV_TRY_VOID(read_turn(store, turn_id));
  KV_TRY(const auto text, mapped(store.connection.query_optional<std::string>(
                              "SELECT record FROM turn_errors WHERE turn=?1", turn_id)));
  if (!text) return std::optional<lab_state::TurnError>{};
  KV_TRY(lab_state::TurnError error, decode_stored<lab_state::TurnError>(*text));
  return std::optional<lab_state::TurnError>(std::move(error));
}

StoreResult<bool> latest_turn_failed(CollaborationStore& store, std::string_view session_id) {
  return mapped(store.connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM turns t WHERE t.id=(SELECT id FROM turns WHERE session=?1 ORDER BY ord DESC "
      "LIMIT 1) AND (json_extract(t.record,'$.state')='failed' OR EXISTS(SELECT 1 FROM turn_errors WHERE "
      "turn=t.id)))",
      session_id));
}

StoreResult<std::optional<usage::TurnUsage>> read_turn_usage(CollaborationStore& store, std::string_view turn_id) {
  KV_TRY_VOID(vocab::ids::validate_request_id(turn_id));
  KV_TRY_VOID(read_turn(store, turn_id));
  KV_TRY(std::optional<usage::TurnUsage> usage, stored_usage(store, turn_id));
  if (usage) KV_TRY_VOID(resolve_turn_cost(store, turn_id, *usage));
  return usage;
}

StoreResult<bool> record_turn_usage(CollaborationStore& store, std::string_view turn_id, const json::Value& report,
                                    std::optional<std::string_view> model_key, TurnCostReservations& reservations) {
  std::optional<usage::TurnUsage> reported = turn_usage_from_report(report);
  if (!reported) return false;
  ReportMarks marks;
  const json::Value* snapshot = usage::member(report, "usage_snapshot");
  marks.snapshot = snapshot != nullptr && snapshot->is_boolean() && snapshot->get<bool>();
  marks.carries_cost = reported->cost_usd || reported->session_cost_usd || reported->estimated_cost_usd;
  marks.own_session_cost = reported->metering && reported->metering->session_cost_usd;
  marks.metered_turn_cost =
      reported->scope == usage::UsageScope::turn_total && reported->metering && reported->metering->cost_usd;

  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));
  KV_TRY(const auto stored_order,
         mapped(store.connection.query_optional<std::int64_t>("SELECT ord FROM turns WHERE id=?1", turn_id)));
  if (!stored_order) return std::unexpected(ErrorKind::NotFound);
  const std::uint64_t order = *stored_order < 0 ? 0 : static_cast<std::uint64_t>(*stored_order);
  KV_TRY(const std::optional<usage::TurnUsage> stored, stored_usage(store, turn_id));

  usage::TurnUsage merged = std::move(*reported);
  if (stored && stored->metering) carry_stored_metering(merged, *stored, order);
  if (stored && !marks.snapshot && merged.scope == stored->scope) fill_in_from_stored(merged, *stored, marks);
  settle_cost_source(merged);
  std::optional<SessionCostHistory> history;
  if (merged.metering) {
    raise_lower_bounds(merged);
    KV_TRY_VOID(check_session_reading(store, turn_id, merged, stored, order, marks, history));
  }
  KV_TRY_VOID(resolve_turn_cost(store, turn_id, merged, history));
  KV_TRY_VOID(reservations.meter_turn_usage(store, turn_id, merged, model_key));

  if (stored && merged == *stored) {
    KV_TRY_VOID(reservations.reconcile_reservations(store));
    KV_TRY_VOID(sql_commit(transaction));
    return false;
  }
  const auto text = json::try_to_text(merged);
  if (!text || !support::utf8::valid(*text)) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY_VOID(mapped(store.connection.execute(
      "INSERT INTO turn_usage(turn,record) VALUES(?1,?2) ON CONFLICT(turn) DO UPDATE SET record=excluded.record",
      turn_id, *text)));
  KV_TRY_VOID(give_turn_next_rev(store, turn_id));
  if (merged.carries_any_figure()) KV_TRY_VOID(reservations.rehold_reservation(store, turn_id));
  KV_TRY_VOID(refresh_later_session_turns(store, turn_id));
  KV_TRY_VOID(reservations.reconcile_reservations(store));
  KV_TRY_VOID(sql_commit(transaction));
  return true;
}

}  // namespace korvelin::collab::store
