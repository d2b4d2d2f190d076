#pragma once
// Mutations of JSON texts: byte-level changes (flips, insertions, deletions,
// copies), splices between documents, and changes that know where values
// and members sit (a member repeated, a value nested past the depth limit,
// numbers at the edges of their types, strings with broken UTF-8 or lone
// surrogates, a value swapped for one from another document).
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::fuzz {

// Where values sit in a text, found by a tolerant scan that stops at the
// first thing it cannot follow. Spans are [begin, end) byte offsets.
struct Span {
  std::size_t begin = 0, end = 0;
};
struct Layout {
  std::vector<Span> values;   // every value, containers included
  std::vector<Span> members;  // "key": value
  std::vector<Span> strings;  // string values and keys, quotes included
  std::vector<Span> numbers;
};
Layout layout_of(std::string_view text);

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::vector<std::string>& seeds);

  // One to several stacked mutations of `input`, drawing splice partners
  // from `pool`. The result is at most `max_bytes` long.
  std::string mutate(const std::string& input, const std::vector<std::string>& pool, std::size_t max_bytes);

  std::mt19937_64& rng() { return rng_; }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }
  const std::string& pick(const std::vector<std::string>& from) { return from[below(from.size())]; }

  void mutate_once(std::string& s, const std::vector<std::string>& pool);
  void byte_change(std::string& s);
  void splice(std::string& s, const std::string& other);
  bool replace_value(std::string& s, const std::string& other);
  bool repeat_member(std::string& s);
  bool drop_member_or_value(std::string& s);
  bool deepen(std::string& s);
  bool change_number(std::string& s);
  bool change_string(std::string& s);
  bool swap_values(std::string& s);

  std::mt19937_64 rng_;
  std::vector<std::string> words_;  // strings and keys harvested from the seeds, quotes included
};

}  // namespace korvelin::fuzz
