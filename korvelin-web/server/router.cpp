#include "korvelin-web/server/router.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace korvelin::web::server {
namespace {

enum class SegmentKind : std::uint8_t { Literal, Param, Rest };

struct Segment {
  SegmentKind kind = SegmentKind::Literal;
  std::string text;  // the literal, or the parameter's name
};

[[noreturn]] void bad_route(std::string_view pattern, const char* why) {
  std::fprintf(stderr, "route table: %.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(), why);
  std::abort();
}

// "/a/{b}/{*c}" -> Literal a, Param b, Rest c. "/" is one empty literal.
std::vector<Segment> parse_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') bad_route(pattern, "a pattern starts with /");
  std::vector<Segment> segments;
  std::string_view rest = pattern.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!segments.empty() && segments.back().kind == SegmentKind::Rest) bad_route(pattern, "{*name} must be last");
    if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}') {
      std::string_view name = piece.substr(1, piece.size() - 2);
      SegmentKind kind = SegmentKind::Param;
      if (!name.empty() && name.front() == '*') {
        kind = SegmentKind::Rest;
        name.remove_prefix(1);
      }
      if (name.empty()) bad_route(pattern, "a capture needs a name");
      segments.push_back({kind, std::string(name)});
    } else {
      segments.push_back({SegmentKind::Literal, std::string(piece)});
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return segments;
}

std::vector<std::string_view> split_path(std::string_view raw_path) {
  std::vector<std::string_view> pieces;
  if (raw_path.empty() || raw_path.front() != '/') return pieces;
  std::string_view rest = raw_path.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return pieces;
}

struct MethodRoute {
  Handler handler;
  std::optional<std::size_t> body_limit;
};

struct PathEntry {
  std::string pattern;
  std::vector<Segment> segments;
  std::map<http::verb, MethodRoute> methods;
  std::vector<Layer> not_allowed_layers;  // the layers that wrap this path's 405 answer
};

std::string allow_text(const std::map<http::verb, MethodRoute>& methods) {
  std::string allow;
  for (const auto& [verb, route] : methods) {
    if (!allow.empty()) allow += ',';
    allow += http::to_string(verb);
    if (verb == http::verb::get && !methods.contains(http::verb::head)) allow += ",HEAD";
  }
  return allow;
}

}  // namespace

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;
  int entry = -1;       // a pattern that ends here
  int rest_entry = -1;  // a pattern whose "{*name}" starts here
};

struct Router::Table {
  std::vector<PathEntry> entries;
  std::map<std::string, std::size_t, std::less<>> by_shape;  // shape key -> entry
  Handler fallback;

  // Patterns that differ only in parameter names share one shape.
  static std::string shape_key(const std::vector<Segment>& segments) {
    std::string key;
    for (const auto& s : segments) {
      key += '/';
      if (s.kind == SegmentKind::Literal) {
        key += s.text;
      } else {
        key += s.kind == SegmentKind::Param ? "\x01" : "\x02";
      }
    }
    return key;
  }

  PathEntry& entry_for(std::string_view pattern) {
    auto segments = parse_pattern(pattern);
    const std::string key = shape_key(segments);
    if (auto it = by_shape.find(key); it != by_shape.end()) return entries[it->second];
    by_shape.emplace(key, entries.size());
    entries.push_back(PathEntry{std::string(pattern), std::move(segments), {}, {}});
    return entries.back();
  }

  void add(http::verb method, std::string_view pattern, MethodRoute route) {
    PathEntry& entry = entry_for(pattern);
    if (entry.methods.contains(method)) bad_route(pattern, "method added twice");
    entry.methods.emplace(method, std::move(route));
  }

  std::unique_ptr<Node> build_trie() const {
    auto root = std::make_unique<Node>();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Node* node = root.get();
      bool rest = false;
      for (const auto& s : entries[i].segments) {
        if (s.kind == SegmentKind::Literal) {
          auto& child = node->literals[s.text];
          if (!child) child = std::make_unique<Node>();
          node = child.get();
        } else if (s.kind == SegmentKind::Param) {
          if (!node->param) node->param = std::make_unique<Node>();
          node = node->param.get();
        } else {
          node->rest_entry = static_cast<int>(i);
          rest = true;
        }
      }
      if (!rest) node->entry = static_cast<int>(i);
    }
    return root;
  }
};

namespace {

struct Found {
  int entry = -1;
  std::vector<std::string_view> captures;  // one per capture, in pattern order
};

// Depth-first: literal, then parameter, then rest-of-path.
bool find_route(const Router::Node* node, const std::vector<std::string_view>& pieces, std::size_t i,
                       std::string_view raw_path, Found& found) {
  if (i == pieces.size()) {
    if (node->entry < 0) return false;
    found.entry = node->entry;
    return true;
  }
  const std::string_view piece = pieces[i];
  if (auto it = node->literals.find(piece); it != node->literals.end()) {
    if (find_route(it->second.get(), pieces, i + 1, raw_path, found)) return true;
  }
  if (node->param && !piece.empty()) {
    found.captures.push_back(piece);
    if (find_route(node->param.get(), pieces, i + 1, raw_path, found)) return true;
    found.captures.pop_back();
  }
  if (node->rest_entry >= 0) {
    // The rest of the raw path from this piece on, separators included.
    const std::size_t offset = static_cast<std::size_t>(piece.data() - raw_path.data());
    found.captures.push_back(raw_path.substr(offset));
    found.entry = node->rest_entry;
    return true;
  }
  return false;
}

}  // namespace

Router::Router() : table_(std::make_unique<Table>()) {}
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

Router& Router::route(http::verb method, std::string_view pattern, Handler handler) {
  table_->add(method, pattern, MethodRoute{std::move(handler), std::nullopt});
  return *this;
}

Router& Router::route(http::verb method, std::string_view pattern, Handler handler, std::size_t body_limit) {
  table_->add(method, pattern,
              MethodRoute{std::move(handler), body_limit == 0 ? std::nullopt : std::optional<std::size_t>(body_limit)});
  return *this;
}

Router& Router::route(std::initializer_list<http::verb> methods, std::string_view pattern, Handler handler) {
  for (const auto method : methods) route(method, pattern, handler);
  return *this;
}

Router& Router::body_limit(std::size_t limit) {
  for (auto& entry : table_->entries) {
    for (auto& [verb, route] : entry.methods) {
      if (!route.body_limit) route.body_limit = limit;
    }
  }
  return *this;
}

Router& Router::layer(const Layer& layer) {
  for (auto& entry : table_->entries) {
    for (auto& [verb, route] : entry.methods) route.handler = with_layer(std::move(route.handler), layer);
    entry.not_allowed_layers.push_back(layer);
  }
  return *this;
}

Router& Router::merge(Router other) {
  for (auto& entry : other.table_->entries) {
    PathEntry& mine = table_->entry_for(entry.pattern);
    for (auto& [verb, route] : entry.methods) {
      if (mine.methods.contains(verb)) bad_route(entry.pattern, "method added twice");
      mine.methods.emplace(verb, std::move(route));
    }
    if (mine.not_allowed_layers.empty()) mine.not_allowed_layers = std::move(entry.not_allowed_layers);
  }
  return *this;
}

Router& Router::nest(std::string_view prefix, Router other) {
  if (prefix.empty() || prefix.front() != '/' || prefix.back() == '/') bad_route(prefix, "bad nesting prefix");
  for (auto& entry : other.table_->entries) {
    const std::string pattern = entry.pattern == "/" ? std::string(prefix) : std::string(prefix) + entry.pattern;
    PathEntry& mine = table_->entry_for(pattern);
    for (auto& [verb, route] : entry.methods) {
      if (mine.methods.contains(verb)) bad_route(pattern, "method added twice");
      mine.methods.emplace(verb, std::move(route));
    }
    if (mine.not_allowed_layers.empty()) mine.not_allowed_layers = std::move(entry.not_allowed_layers);
  }
  return *this;
}

Router& Router::fallback(Handler handler) {
  table_->fallback = std::move(handler);
  return *this;
}

std::optional<Router::Match> Router::match(std::string_view raw_path) const {
  const auto trie = table_->build_trie();
  const auto pieces = split_path(raw_path);
  Found found;
  if (pieces.empty() || !find_route(trie.get(), pieces, 0, raw_path, found)) return std::nullopt;
  const PathEntry& entry = table_->entries[static_cast<std::size_t>(found.entry)];
  Match match{entry.pattern, {}};
  std::size_t capture = 0;
  for (const auto& s : entry.segments) {
    if (s.kind != SegmentKind::Literal) match.params.emplace_back(s.text, percent_decode(found.captures[capture++]));
  }
  return match;
}

Router::BodyLimits Router::body_limits() const {
  struct Snapshot {
    std::unique_ptr<Node> trie;
    std::vector<std::map<http::verb, std::size_t>> limits;  // per entry
  };
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->trie = table_->build_trie();
  for (const auto& entry : table_->entries) {
    std::map<http::verb, std::size_t> limits;
    for (const auto& [verb, route] : entry.methods) {
      if (route.body_limit) limits.emplace(verb, *route.body_limit);
    }
    snapshot->limits.push_back(std::move(limits));
  }
  return [snapshot](http::verb method, std::string_view raw_path) -> std::optional<std::size_t> {
    const auto pieces = split_path(raw_path);
    Found found;
    if (pieces.empty() || !find_route(snapshot->trie.get(), pieces, 0, raw_path, found)) return std::nullopt;
    const auto& limits = snapshot->limits[static_cast<std::size_t>(found.entry)];
    const auto limit = limits.find(method);
    if (limit == limits.end()) return std::nullopt;
    return limit->second;
  };
}

namespace {

// One path's methods, ready to answer.
struct CompiledEntry {
  std::vector<std::string> capture_names;
  std::map<http::verb, MethodRoute> methods;
  Handler not_allowed;
};

struct Compiled {
  std::unique_ptr<Router::Node> trie;
  std::vector<CompiledEntry> entries;
  Handler fallback;
};

}  // namespace

Handler Router::into_handler() && {
  auto compiled = std::make_shared<Compiled>();
  compiled->trie = table_->build_trie();
  compiled->fallback = table_->fallback ? std::move(table_->fallback) : Handler([](Request&) -> asio::awaitable<Response> {
    co_return Response::empty(http::status::not_found);
  });
  for (auto& entry : table_->entries) {
    CompiledEntry out;
    for (const auto& s : entry.segments) {
      if (s.kind != SegmentKind::Literal) out.capture_names.push_back(s.text);
    }
    Handler not_allowed = [allow = allow_text(entry.methods)](Request&) -> asio::awaitable<Response> {
      Response response = Response::empty(http::status::method_not_allowed);
      response.headers.set(http::field::allow, allow);
      co_return response;
    };
    for (const auto& layer : entry.not_allowed_layers) not_allowed = with_layer(std::move(not_allowed), layer);
    out.not_allowed = std::move(not_allowed);
    out.methods = std::move(entry.methods);
    compiled->entries.push_back(std::move(out));
  }
  table_ = std::make_unique<Table>();

  return [compiled](Request& request) -> asio::awaitable<Response> {
    const std::string_view raw_path = request.path();
    const auto pieces = split_path(raw_path);
    Found found;
    if (pieces.empty() || !find_route(compiled->trie.get(), pieces, 0, raw_path, found)) {
      co_return co_await compiled->fallback(request);
    }
    const CompiledEntry& entry = compiled->entries[static_cast<std::size_t>(found.entry)];
    std::vector<std::pair<std::string, std::string>> params;
    params.reserve(entry.capture_names.size());
    for (std::size_t i = 0; i < entry.capture_names.size(); ++i) {
      params.emplace_back(entry.capture_names[i], percent_decode(found.captures[i]));
    }
    request.set_params(std::move(params));
    auto method = entry.methods.find(request.method());
    if (method == entry.methods.end() && request.method() == http::verb::head) {
      method = entry.methods.find(http::verb::get);
    }
    if (method == entry.methods.end()) co_return co_await entry.not_allowed(request);
    request.set_route_body_limit(method->second.body_limit.value_or(kDefaultBodyLimit));
    co_return co_await method->second.handler(request);
  };
}

}  // namespace korvelin::web::server
