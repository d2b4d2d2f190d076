#pragma once
// The HTTP/1.1 listener on 127.0.0.1: binds, accepts at most a fixed number
// of connections at a time (more are closed as soon as they are accepted),
// and serves each connection as one coroutine that reads a request head
// (bounded size, bounded wait), hands the request to the service's layered
// handler, and writes the answer; the body is read only when a layer or
// handler asks for it ("100 Continue" goes out then, to a client that waits
// for it). An answer never waits for a body that nobody read: unless that
// body is already at hand, the answer goes out and the connection closes
// after it. Stopping is in two steps: close the listening socket,
// then ask every connection to finish its current request and close, cutting
// those that are still open after a grace period.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "korvelin-web/server/http.hpp"

namespace korvelin::web::server {

struct ListenerOptions {
  std::size_t max_connections = 256;
  std::size_t head_limit = 32'768;
  std::chrono::milliseconds head_timeout = std::chrono::seconds(15);
  // A request body that makes no progress for this long fails to read: the
  // layer that asked for it answers (400), and the connection closes after
  // that answer.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  // An answer that makes no progress for this long ends the connection.
  std::chrono::milliseconds io_timeout = std::chrono::seconds(60);
  // The answer to a request head that cannot be read (too long, malformed);
  // the connection closes after it.
  std::function<Response()> bad_request;
  // The answer when a handler fails by throwing (a fault, never input).
  std::function<Response()> internal_error;
  // Where each accepted connection lives; empty: the listener's own context.
  std::function<asio::io_context&()> connection_context;
};

class HttpListener : public std::enable_shared_from_this<HttpListener> {
 public:
  // Binds 127.0.0.1:`port` (0: a port the system chooses) and listens.
  static std::expected<std::shared_ptr<HttpListener>, boost::system::error_code> bind(asio::io_context& io,
                                                                                     std::uint16_t port,
                                                                                     ListenerOptions options = {});
  ~HttpListener();

  std::uint16_t port() const { return port_; }

  // Starts accepting; every request goes to `handler`. `on_failure` is called
  // once when the listening socket fails (never after close()).
  void start(Handler handler, std::function<void(boost::system::error_code)> on_failure = {});
  // Stops accepting and closes the listening socket; open connections go on.
  void close();
  // Asks every connection to finish the request it serves and close; after
  // `grace` the remaining ones are cut. Completes when none is left.
  asio::awaitable<void> stop_connections(std::chrono::milliseconds grace = std::chrono::seconds(5));
  std::size_t connection_count() const;

  class Connection;

 private:
  HttpListener(asio::io_context& io, ListenerOptions options);
  asio::awaitable<void> accept_loop(Handler handler, std::function<void(boost::system::error_code)> on_failure);
  void connection_ended(Connection* connection);

  asio::io_context& io_;
  ListenerOptions options_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::unordered_set<std::shared_ptr<Connection>> connections_;
};

}  // namespace korvelin::web::server
