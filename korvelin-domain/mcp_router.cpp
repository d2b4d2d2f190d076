#include "korvelin-domain/mcp_router.hpp"

#include "korvelin-support/utf8.hpp"

#include <algorithm>
#include <limits>

namespace korvelin::domain::mcp_router {
namespace {

namespace utf8 = support::utf8;

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x323AF);
}

bool is_word_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_separator(char c) { return c == '-' || c == '_'; }

void close_word(std::string& word, TokenSet& out) {
  std::string_view w = word;
  while (!w.empty() && is_separator(w.front())) w.remove_prefix(1);
  while (!w.empty() && is_separator(w.back())) w.remove_suffix(1);
  if (!w.empty()) {
    out.emplace(w);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= w.size(); ++i) {
      if (i == w.size() || is_separator(w[i])) {
        if (i > start) out.emplace(w.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  word.clear();
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A token of exactly two CJK characters.
bool is_cjk_pair(std::string_view token) {
  std::size_t pos = 0;
  const auto first = utf8::decode_next(token, pos);
  if (!first || !is_cjk(*first)) return false;
  const auto second = utf8::decode_next(token, pos);
  return second && is_cjk(*second) && pos == token.size();
}

void add_tokens(std::string_view text, TokenSet& out) {
  const TokenSet tokens = tokenize(text);
  out.insert(tokens.begin(), tokens.end());
}

}  // namespace

TokenSet tokenize(std::string_view text) {
  TokenSet out;
  std::string word;
  std::string previous_cjk;  // the CJK character just before, if the run goes on
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto decoded = utf8::decode_next(text, pos);
    if (!decoded) {  // an invalid byte only separates
      ++pos;
      close_word(word, out);
      previous_cjk.clear();
      continue;
    }
    const char32_t c = *decoded;
    if (is_word_char(c)) {
      word.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      previous_cjk.clear();
      continue;
    }
    close_word(word, out);
    if (is_cjk(c)) {
      const std::string_view character = text.substr(start, pos - start);
      out.emplace(character);
      if (!previous_cjk.empty()) out.insert(previous_cjk + std::string(character));
      previous_cjk = character;
    } else {
      previous_cjk.clear();
    }
  }
  close_word(word, out);
  return out;
}

std::uint64_t score(const TokenSet& query, const RouterTool& tool) {
  const TokenSet name_set = tokenize(tool.name);
  TokenSet keyword_set = tokenize(tool.title);
  for (const std::string& k : tool.keywords) add_tokens(k, keyword_set);
  const TokenSet description_set = tokenize(tool.description);
  const std::string lowered_name = lowered(tool.name);

  std::uint64_t total = 0;
  for (const std::string& token : query) {
    std::uint64_t weight = 0;
    if (token == lowered_name) {
      weight = 16;
    } else if (name_set.contains(token)) {
      weight = 8;
    } else if (keyword_set.contains(token)) {
      weight = 4;
    } else if (description_set.contains(token)) {
      weight = 1;
    }
    if (weight != 0 && is_cjk_pair(token)) weight *= 2;
    total = (std::numeric_limits<std::uint64_t>::max() - total < weight) ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + weight;
  }
  return total;
}

RouteResult route(const std::vector<RouterTool>& candidates, std::string_view query, std::uint64_t active_limit,
                  std::uint64_t pass_through_threshold) {
  RouteResult result;
  result.total = candidates.size();
  const TokenSet tokens = tokenize(query);
  if (candidates.size() <= pass_through_threshold) {
    result.active = candidates;
    std::ranges::stable_sort(result.active);
    return result;
  }
  result.routed = true;
  for (const RouterTool& tool : candidates) {
    if (tool.pinned) result.active.push_back(tool);
  }
  std::ranges::stable_sort(result.active);
  if (result.active.size() < active_limit && !tokens.empty()) {
    std::vector<std::pair<std::uint64_t, const RouterTool*>> scored;
    for (const RouterTool& tool : candidates) {
      if (tool.pinned) continue;
      if (const std::uint64_t s = score(tokens, tool); s > 0) scored.emplace_back(s, &tool);
    }
    std::ranges::stable_sort(scored, [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return *a.second < *b.second;
    });
    const std::uint64_t room = active_limit - result.active.size();
    for (std::size_t i = 0; i < scored.size() && i < room; ++i) result.active.push_back(*scored[i].second);
  }
  result.deferred = result.total - result.active.size();
  return result;
}

}  // namespace korvelin::domain::mcp_router
