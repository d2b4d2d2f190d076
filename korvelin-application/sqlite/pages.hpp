#pragma once
// The page shape of the task store's key-ordered listings: at most `limit`
// items in ascending key order and the key to pass as the next cursor, none
// when no row followed the page. A page query fetches `limit` + 1 keys to
// learn whether another page exists, never counting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"

namespace korvelin::application::sqlite {

template <class Item, class Cursor>
struct KeysetPage {
  std::vector<Item> items;
  std::optional<Cursor> next_cursor;
};

// Cuts `rows` (fetched with `limit` + 1) to the page and derives its cursor
// from the last item kept with `key_of`.
template <class Item, class Cursor, class KeyOf>
KeysetPage<Item, Cursor> cut_page(std::vector<Item> rows, std::size_t limit, KeyOf key_of) {
  KeysetPage<Item, Cursor> page;
  const bool more = rows.size() > limit;
  if (more) rows.resize(limit);
  page.items = std::move(rows);
  if (more && !page.items.empty()) page.next_cursor = key_of(page.items.back());
  return page;
}

// Loads the items of the first `limit` of `keys` (fetched with `limit` + 1)
// with `load`; the first failing load fails the whole page, never skipping
// an item. The cursor is the key of the last item, given only when a key
// followed the page.
template <class Key, class Load>
auto load_page(const std::vector<Key>& keys, std::size_t limit, Load load)
    -> Result<KeysetPage<typename std::invoke_result_t<Load, const Key&>::value_type, Key>> {
  KeysetPage<typename std::invoke_result_t<Load, const Key&>::value_type, Key> page;
  for (std::size_t i = 0; i < keys.size() && i < limit; ++i) {
    KV_TRY(auto item, load(keys[i]));
    page.items.push_back(std::move(item));
  }
  if (keys.size() > limit && !page.items.empty()) page.next_cursor = keys[page.items.size() - 1];
  return page;
}

// Loaded tasks after `cursor` (a task id, compared as bytes) in id order,
// one snapshot per page; a task that fails its replay fails the page.
Result<KeysetPage<LoadedTask, std::string>> page_task_ids(TaskStore& store, std::optional<std::string_view> cursor,
                                                          std::uint16_t limit);
// Every task with a Dispatch step for one of `run_ids`, loaded, once each,
// in id order (a withdrawn run still finds its task).
Result<std::vector<LoadedTask>> tasks_by_dispatched_runs(TaskStore& store, const std::vector<std::string>& run_ids);
// Every task id in order, as the caller's transaction sees them.
Result<std::vector<std::string>> all_task_ids(WriteTransaction& transaction);

}  // namespace korvelin::application::sqlite
