#include "korvelin-web/server/listener.hpp"

#include <fcntl.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <unordered_map>

namespace korvelin::web::server {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A request body that nobody read, is at most this long and has already
// arrived whole is dropped so that the connection can serve the next request;
// any other unread body closes the connection after the answer.
constexpr std::uint64_t kDrainUnreadBody = 65'536;
constexpr auto kLingerTime = std::chrono::seconds(2);

void set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool transient_accept_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
         ec == asio::error::try_again || ec == asio::error::would_block ||
         ec.value() == EPROTO || ec.value() == ENETDOWN || ec.value() == EHOSTUNREACH;
}

bool resource_accept_error(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

bool is_http_parse_error(const error_code& ec) {
  return ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category() &&
         ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message;
}

bool status_has_no_body(http::status status) {
  const unsigned code = static_cast<unsigned>(status);
  return code / 100 == 1 || code == 204 || code == 304;
}

}  // namespace

class HttpListener::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const ListenerOptions& options) : stream_(std::move(socket)), options_(options) {}

  asio::any_io_executor executor() { return stream_.get_executor(); }
  // `self` and `listener` keep the connection and its listener (whose
  // options it reads) alive for as long as the task runs: the listener's set
  // of connections lets go of them when the listener goes, and a task still
  // suspended on the I/O threads must not outlive what it works on.
  asio::awaitable<void> run(std::shared_ptr<Connection> self, std::shared_ptr<const HttpListener> listener,
                            std::shared_ptr<const Handler> handler);

  // Finish the current request, take no further one.
  void request_stop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stop_requested_ = true;
      if (self->idle_) self->stream_.cancel();
    });
  }
  // Ends the connection now, whatever it is doing: the socket closes and the
  // operation its task waits for (in a handler too) is cancelled.
  void cut() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stream_.close();
      self->cancel_.emit(asio::cancellation_type::terminal);
    });
  }
  asio::cancellation_slot cancellation_slot() { return cancel_.slot(); }

 private:
  class ParserBody;
  using Parser = http::request_parser<http::string_body>;

  asio::awaitable<error_code> write_continue();
  asio::awaitable<error_code> read_body_step(Parser& parser, std::chrono::milliseconds limit);
  asio::awaitable<error_code> write(Response response, bool head_request, unsigned version, bool keep_alive);
  asio::awaitable<error_code> write_stream(Response response, unsigned version, bool keep_alive);
  asio::awaitable<void> linger_close();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  const ListenerOptions& options_;
  bool stop_requested_ = false;  // touched on the connection's strand only
  bool idle_ = false;
  asio::cancellation_signal cancel_;
};

// The body of one request, read through the connection's parser on demand.
class HttpListener::Connection::ParserBody final : public BodySource {
 public:
  ParserBody(Connection& connection, Parser& parser, bool expects_continue)
      : connection_(connection), parser_(parser), expects_continue_(expects_continue) {}

  bool announced() const override {
    return parser_.chunked() || (parser_.content_length() && *parser_.content_length() > 0);
  }
  std::optional<std::uint64_t> length() const override {
    if (const auto length = parser_.content_length()) return *length;
    return std::nullopt;
  }
  bool consumed() const { return consumed_; }
  bool broken() const { return broken_; }
  // Whether the whole body already sits in the connection's buffer, so that
  // dropping it waits for nothing.
  bool arrived() const {
    const auto length = parser_.content_length();
    return length && *length <= kDrainUnreadBody && connection_.buffer_.size() >= *length;
  }

  asio::awaitable<std::expected<std::string, BodyError>> read(std::size_t limit) override {
    consumed_ = true;
    if (const auto length = parser_.content_length(); length && *length > limit) {
      broken_ = true;  // the body stays unread in the connection
      co_return std::unexpected(BodyError::TooLarge);
    }
    // The client sends the body only after this interim answer.
    if (expects_continue_ && co_await connection_.write_continue()) {
      broken_ = true;
      co_return std::unexpected(BodyError::Unreadable);
    }
    co_return co_await read_rest(limit);
  }

  // Drops a body that has arrived whole, without an interim answer.
  asio::awaitable<bool> drop() {
    consumed_ = true;
    co_return (co_await read_rest(kDrainUnreadBody)).has_value();
  }

 private:
  asio::awaitable<std::expected<std::string, BodyError>> read_rest(std::size_t limit) {
    parser_.body_limit(limit);
    while (!parser_.is_done()) {
      const error_code ec = co_await connection_.read_body_step(parser_, connection_.options_.body_timeout);
      if (ec) {
        broken_ = true;
        co_return std::unexpected(ec == http::error::body_limit ? BodyError::TooLarge : BodyError::Unreadable);
      }
    }
    co_return std::move(parser_.get().body());
  }

  Connection& connection_;
  Parser& parser_;
  bool expects_continue_;
  bool consumed_ = false;
  bool broken_ = false;
};

asio::awaitable<error_code> HttpListener::Connection::write_continue() {
  http::response<http::empty_body> interim(http::status::continue_, 11);
  stream_.expires_after(options_.io_timeout);
  auto [ec, n] = co_await http::async_write(stream_, interim, kTuple);
  stream_.expires_never();
  co_return ec;
}

// One read of body bytes, given up after `limit` without any. The stream's
// own expiry would close the socket and lose the answer to the failed read;
// this deadline only cancels the read, so the answer can still be written.
asio::awaitable<error_code> HttpListener::Connection::read_body_step(Parser& parser, std::chrono::milliseconds limit) {
  // The timer's handler may run after this step has ended: it acts only
  // while the step is still armed, and keeps the connection alive.
  auto armed = std::make_shared<bool>(true);
  asio::steady_timer deadline(stream_.get_executor(), limit);
  deadline.async_wait([self = shared_from_this(), armed](const error_code& ec) {
    if (ec || !*armed) return;
    error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
  auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser, kTuple);
  *armed = false;
  deadline.cancel();
  co_return ec;
}

asio::awaitable<void> HttpListener::Connection::run(std::shared_ptr<Connection> self,
                                                    std::shared_ptr<const HttpListener> listener,
                                                    std::shared_ptr<const Handler> handler) {
  (void)self;
  (void)listener;
  while (!stop_requested_) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(options_.head_limit));
    parser.body_limit(boost::none);  // decided per request once the head is known
    idle_ = buffer_.size() == 0;
    stream_.expires_after(options_.head_timeout);
    auto [read_error, head_bytes] = co_await http::async_read_header(stream_, buffer_, parser, kTuple);
    idle_ = false;
    if (read_error) {
      if (is_http_parse_error(read_error) && !stop_requested_) {
        // Built before the co_await: GCC 12 mishandles temporaries of a
        // conditional expression inside one.
        Response refusal = options_.bad_request ? options_.bad_request() : Response::empty(http::status::bad_request);
        co_await write(std::move(refusal), false, 11, false);
        co_await linger_close();
      }
      break;
    }
    stream_.expires_never();

    const unsigned version = parser.get().version();
    const bool head_request = parser.get().method() == http::verb::head;
    auto body = std::make_shared<ParserBody>(*this, parser, expects_continue(parser.get()));
    // The head moves out of the parser: the parser keeps its own framing
    // state for reading the body later.
    Request request(std::move(parser.get().base()), body);
    Response response;
    try {
      response = co_await (*handler)(request);
    } catch (...) {
      // A handler's fault must not take the service down; the caller's
      // internal-error answer goes out instead.
      response = options_.internal_error ? options_.internal_error()
                                         : Response::empty(http::status::internal_server_error);
    }

    bool keep_alive = parser.keep_alive() && !stop_requested_ && !body->broken();
    // The answer never waits for a body that nobody read: the client may
    // never send it (it may wait for "100 Continue", or have announced more
    // than it sends). Only a body that is already here is dropped.
    if (keep_alive && body->announced() && !body->consumed()) {
      keep_alive = body->arrived() && co_await body->drop();
    }
    const error_code write_error = co_await write(std::move(response), head_request, version, keep_alive);
    if (write_error) break;
    if (!keep_alive) {
      co_await linger_close();
      break;
    }
  }
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

asio::awaitable<error_code> HttpListener::Connection::write(Response response, bool head_request, unsigned version,
                                                             bool keep_alive) {
  if (response.stream && !head_request) co_return co_await write_stream(std::move(response), version, keep_alive);

  http::response<http::string_body> message;
  message.version(version);
  message.result(response.status);
  static_cast<http::fields&>(message.base()) = std::move(response.headers);
  message.keep_alive(keep_alive);
  if (head_request) {
    // Same headers as the GET answer would carry, no body.
    if (message.find(http::field::content_length) == message.end() && !status_has_no_body(response.status)) {
      if (response.stream && response.stream->length()) {
        message.content_length(*response.stream->length());
      } else if (!response.stream) {
        message.content_length(response.body.size());
      }
    }
    http::response<http::empty_body> head(std::move(message.base()));
    stream_.expires_after(options_.io_timeout);
    auto [ec, n] = co_await http::async_write(stream_, head, kTuple);
    stream_.expires_never();
    co_return ec;
  }
  message.body() = std::move(response.body);
  message.prepare_payload();
  stream_.expires_after(options_.io_timeout);
  auto [ec, n] = co_await http::async_write(stream_, message, kTuple);
  stream_.expires_never();
  co_return ec;
}

asio::awaitable<error_code> HttpListener::Connection::write_stream(Response response, unsigned version,
                                                                    bool keep_alive) {
  http::response<http::buffer_body> message;
  message.version(version);
  message.result(response.status);
  static_cast<http::fields&>(message.base()) = std::move(response.headers);
  message.keep_alive(keep_alive);
  const auto length = response.stream->length();
  if (length) {
    message.content_length(*length);
  } else {
    message.chunked(true);
  }
  message.body().data = nullptr;
  message.body().more = true;
  http::response_serializer<http::buffer_body> serializer(message);

  stream_.expires_after(options_.io_timeout);
  auto [header_error, header_bytes] = co_await http::async_write_header(stream_, serializer, kTuple);
  if (header_error) co_return header_error;

  std::uint64_t sent = 0;
  while (true) {
    stream_.expires_never();  // an event stream may wait long between pieces
    auto piece = co_await response.stream->next();
    if (!piece || piece->empty()) {
      // A known length that was not reached cannot be ended cleanly: the
      // connection ends with the body cut short.
      if (length && sent < *length) co_return asio::error::make_error_code(asio::error::connection_aborted);
      break;
    }
    if (length && sent + piece->size() > *length) piece = piece->substr(0, static_cast<std::size_t>(*length - sent));
    sent += piece->size();
    message.body().data = const_cast<char*>(piece->data());
    message.body().size = piece->size();
    message.body().more = true;
    stream_.expires_after(options_.io_timeout);
    auto [ec, n] = co_await http::async_write(stream_, serializer, kTuple);
    if (ec && ec != http::error::need_buffer) co_return ec;
    if (length && sent == *length) break;
  }
  message.body().data = nullptr;
  message.body().size = 0;
  message.body().more = false;
  stream_.expires_after(options_.io_timeout);
  auto [ec, n] = co_await http::async_write(stream_, serializer, kTuple);
  stream_.expires_never();
  co_return ec;
}

// Closes after an answer with "connection: close": stop sending, then read
// and drop what the client still sends for a moment, so that an unread body
// does not turn the close into a reset that destroys the answer in flight.
asio::awaitable<void> HttpListener::Connection::linger_close() {
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 16384> scratch{};
  stream_.expires_after(kLingerTime);
  while (true) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(scratch), kTuple);
    if (ec) break;
  }
  stream_.expires_never();
}

HttpListener::HttpListener(asio::io_context& io, ListenerOptions options)
    : io_(io), options_(std::move(options)), acceptor_(io) {}

HttpListener::~HttpListener() {
  error_code ignored;
  acceptor_.close(ignored);
}

std::expected<std::shared_ptr<HttpListener>, error_code> HttpListener::bind(asio::io_context& io, std::uint16_t port,
                                                                            ListenerOptions options) {
  std::shared_ptr<HttpListener> listener(new HttpListener(io, std::move(options)));
  auto& acceptor = listener->acceptor_;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::unexpected(ec);
  set_close_on_exec(acceptor.native_handle());
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return std::unexpected(ec);
  acceptor.bind(endpoint, ec);
  if (ec) return std::unexpected(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(ec);
  listener->port_ = local.port();
  return listener;
}

void HttpListener::start(Handler handler, std::function<void(error_code)> on_failure) {
  asio::co_spawn(acceptor_.get_executor(), accept_loop(std::move(handler), std::move(on_failure)), asio::detached);
}

asio::awaitable<void> HttpListener::accept_loop(Handler handler_in, std::function<void(error_code)> on_failure) {
  auto self = shared_from_this();
  auto handler = std::make_shared<const Handler>(std::move(handler_in));
  while (true) {
    asio::io_context& context = options_.connection_context ? options_.connection_context() : io_;
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(context), kTuple);
    if (ec) {
      {
        std::lock_guard lock(mutex_);
        if (closed_) co_return;
      }
      if (ec == asio::error::operation_aborted) co_return;
      if (transient_accept_error(ec)) continue;
      if (resource_accept_error(ec)) {
        // Out of descriptors for a moment: wait for connections to end.
        asio::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(kTuple);
        continue;
      }
      if (on_failure) on_failure(ec);
      co_return;
    }
    set_close_on_exec(socket.native_handle());
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || connections_.size() >= options_.max_connections) {
        socket.close(ignored);
        continue;
      }
      connection = std::make_shared<Connection>(std::move(socket), options_);
      connections_.insert(connection);
    }
    std::weak_ptr<HttpListener> weak = self;
    // A cut connection's task ends with the cancellation's exception, which
    // says nothing more than that it ended.
    asio::co_spawn(connection->executor(), connection->run(connection, self, handler),
                   asio::bind_cancellation_slot(connection->cancellation_slot(),
                                                [weak, raw = connection.get()](std::exception_ptr) {
                                                  if (auto listener = weak.lock()) listener->connection_ended(raw);
                                                }));
  }
}

void HttpListener::connection_ended(Connection* connection) {
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() == connection) {
      connections_.erase(it);
      return;
    }
  }
}

void HttpListener::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  error_code ignored;
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    error_code ec;
    self->acceptor_.close(ec);
  });
}

std::size_t HttpListener::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

asio::awaitable<void> HttpListener::stop_connections(std::chrono::milliseconds grace) {
  const auto snapshot = [this] {
    std::lock_guard lock(mutex_);
    return std::vector<std::shared_ptr<Connection>>(connections_.begin(), connections_.end());
  };
  for (const auto& connection : snapshot()) connection->request_stop();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  const auto poll = std::chrono::milliseconds(10);
  while (connection_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(poll);
    co_await timer.async_wait(kTuple);
  }
  for (const auto& connection : snapshot()) connection->cut();
  while (connection_count() > 0) {
    timer.expires_after(poll);
    co_await timer.async_wait(kTuple);
  }
}

}  // namespace korvelin::web::server
