#pragma once
// Test helpers for the HTTP side: a temporary directory, a raw HTTP/1.1
// client that sends exactly the bytes it is given (odd targets, repeated
// headers) to 127.0.0.1 and reads one answer, and a fixture that serves a
// handler on an ephemeral port.
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "korvelin-web/server/listener.hpp"
#include "korvelin-web/server/runtime.hpp"

namespace korvelin::web::testing {

namespace stdfs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = stdfs::temp_directory_path() /
            ("korvelin-web-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()) + std::to_string(rd()));
    stdfs::create_directories(path_);
    path_ = stdfs::canonical(path_);
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::permissions(path_, stdfs::perms::owner_all, ec);
    stdfs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

inline void write_file(const stdfs::path& path, std::string_view bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using Answer = http::response<http::string_body>;

// One connection to 127.0.0.1:port; several requests may be sent on it.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Reads one answer; `head_request` for an answer without a body.
  Answer read(bool head_request = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(head_request);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }
  Answer exchange(std::string_view bytes, bool head_request = false) {
    send(bytes);
    return read(head_request);
  }
  // True when the server closed the connection (reads end of stream).
  bool closed_by_peer() {
    boost::system::error_code ec;
    char byte = 0;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// A request text with the given head lines (each without CRLF).
inline std::string request_text(std::string_view method, std::string_view target, std::vector<std::string> lines,
                                std::string_view body = {}) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& line : lines) text.append(line).append("\r\n");
  if (!body.empty()) text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  text.append("\r\n").append(body);
  return text;
}

// Serves `handler` on 127.0.0.1 with an ephemeral port while it lives.
class ServedHandler {
 public:
  explicit ServedHandler(server::Handler handler, server::ListenerOptions options = {}) : runtime_(2, 8) {
    auto bound = server::HttpListener::bind(runtime_.io(), 0, std::move(options));
    if (!bound) throw std::runtime_error("bind failed");
    listener_ = std::move(*bound);
    listener_->start(std::move(handler));
    runtime_.start();
  }
  ~ServedHandler() {
    listener_->close();
    runtime_.stop();
  }
  std::uint16_t port() const { return listener_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  server::Runtime& runtime() { return runtime_; }
  server::HttpListener& listener() { return *listener_; }

 private:
  server::Runtime runtime_;
  std::shared_ptr<server::HttpListener> listener_;
};

}  // namespace korvelin::web::testing
