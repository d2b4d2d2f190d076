#pragma once
// The page shape of the task store's key-ordered listings: at most `limit`
// items in ascending key order and the key to pass as the next cursor, none
// when no row followed the page. A page query fetches `limit` + 1 keys to
// learn whether another page exists, never counting.
#include <optional>
#include <vector>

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

}  // namespace korvelin::application::sqlite
