#pragma once
// The route table. Patterns are matched against the raw, undecoded request
// path, segment by segment, byte for byte, with no normalisation: the request
// gate decides on the same bytes (which paths need the launch token), so a
// path that is spelt differently ("/api%2Fv1/…", "//api/…", "/%61pi/…") can
// never reach an API handler by a decoding the gate did not see. Only the
// captured segments are percent-decoded, after the match.
//
// Pattern syntax: literal segments, "{name}" for one non-empty segment and a
// final "{*name}" for the rest of the path. At one position a literal beats a
// parameter, and a parameter beats the rest-of-path capture.
//
// A path that matches a route but not its method is answered 405 with an
// "allow" header; a GET route also answers HEAD (the connection sends no
// body). A path that matches no route goes to the fallback.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-web/server/http.hpp"

namespace korvelin::web::server {

class Router {
 public:
  Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  ~Router();

  // Adds a route. The same method on the same pattern twice is a programming
  // error and aborts.
  Router& route(http::verb method, std::string_view pattern, Handler handler);
  // The same with the route's own body limit (0: none of its own).
  Router& route(http::verb method, std::string_view pattern, Handler handler, std::size_t body_limit);
  Router& route(std::initializer_list<http::verb> methods, std::string_view pattern, Handler handler);
  Router& get(std::string_view pattern, Handler handler) { return route(http::verb::get, pattern, std::move(handler)); }
  Router& post(std::string_view pattern, Handler handler) { return route(http::verb::post, pattern, std::move(handler)); }
  Router& put(std::string_view pattern, Handler handler) { return route(http::verb::put, pattern, std::move(handler)); }
  Router& del(std::string_view pattern, Handler handler) { return route(http::verb::delete_, pattern, std::move(handler)); }

  // The body limit of the routes added so far that have none of their own
  // (a router's own limit, kept when it is merged into another).
  Router& body_limit(std::size_t limit);
  // Wraps every route added so far (their 405 answers included) in `layer`.
  Router& layer(const Layer& layer);
  // Takes every route of `other`; `other`'s fallback is dropped.
  Router& merge(Router other);
  // Adds every route of `other` under `prefix` (which starts with "/" and
  // does not end with one).
  Router& nest(std::string_view prefix, Router other);
  // The handler of every request that matches no route.
  Router& fallback(Handler handler);

  // The routes' own body limits by method and raw path, matched as requests
  // are; none for a path or method without a route or a route without a
  // limit. A snapshot of the routes added so far.
  using BodyLimits = std::function<std::optional<std::size_t>(http::verb, std::string_view raw_path)>;
  BodyLimits body_limits() const;

  // The finished table as one handler. The router is consumed.
  Handler into_handler() &&;

  // For tests and tools: the route that a raw path would reach (none: the
  // fallback), with its captured parameters.
  struct Match {
    std::string pattern;
    std::vector<std::pair<std::string, std::string>> params;
  };
  std::optional<Match> match(std::string_view raw_path) const;

  // Internal: the matching tree and the collected routes.
  struct Node;
  struct Table;

 private:
  std::unique_ptr<Table> table_;
};

}  // namespace korvelin::web::server
