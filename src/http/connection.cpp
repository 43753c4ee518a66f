#include "http/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/request_parser.hpp"
#include "http/response.hpp"
#include "http/url.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Sockets are only used with blocking calls, which never run the context. It is never
// destroyed: connection threads may still be closing their sockets while the process exits.
// Its socket service, and the descriptors that service opens (epoll, eventfd), are made with
// it by a first socket, rather than by whichever connection comes first.
asio::io_context& blockingContext() {
  static asio::io_context* context = [] {
    auto* made = new asio::io_context;
    tcp::socket first(*made);
    return made;
  }();
  return *context;
}

bool sendAll(tcp::socket& socket, std::string_view bytes) {
  beast::error_code ec;
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

// Ends the connection so that an answer already sent is not lost: a close with unread
// request bytes pending would reset the connection before the client has read the answer.
void closeAfterAnswer(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  timeval patience{1, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char scratch[16384];
  size_t drained = 0;
  while (drained < (256u << 10)) {
    ssize_t n = ::recv(socket.native_handle(), scratch, sizeof scratch, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

// The client closed or broke the connection, as opposed to sending something that is not HTTP.
bool isClientGone(const beast::error_code& ec) {
  return ec == beast::http::error::end_of_stream || ec == beast::http::error::partial_message ||
         ec.category() != beast::http::make_error_code(beast::http::error::end_of_stream).category();
}

bool expectsContinue(const RequestParser& parser) {
  auto expect = parser.get()[beast::http::field::expect];
  return parser.get().version() >= 11 && beast::iequals(expect, "100-continue");
}

Request makeRequest(const RequestParser& parser, Target target) {
  const auto& message = parser.get();
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = std::move(target.path);
  request.rawQuery = std::move(target.rawQuery);
  request.hasQuery = target.hasQuery;
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

// Reads and answers one request; false when the connection must end.
bool serveOne(tcp::socket& socket, beast::flat_buffer& buffer, const Handler& handler) {
  RequestParser parser;
  beast::error_code ec;
  beast::http::read_header(socket, buffer, parser, ec);
  if (ec) {
    if (ec == beast::http::error::header_limit) {
      sendAll(socket, plainErrorAnswer(431));
      closeAfterAnswer(socket);
    } else if (!isClientGone(ec)) {
      sendAll(socket, plainErrorAnswer(400));
      closeAfterAnswer(socket);
    }
    return false;
  }
  if (!parser.is_done()) {
    if (expectsContinue(parser) && !sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
    beast::http::read(socket, buffer, parser, ec);
    if (ec) {
      if (!isClientGone(ec)) {
        sendAll(socket, plainErrorAnswer(400));
        closeAfterAnswer(socket);
      }
      return false;
    }
  }
  const auto& message = parser.get();
  std::optional<Target> target =
      parseTarget(std::string_view(message.target().data(), message.target().size()));
  bool asteriskAllowed = target && target->path == "*" && message.method() == beast::http::verb::options;
  if (!target || (target->path == "*" && !asteriskAllowed)) {
    sendAll(socket, plainErrorAnswer(400));
    closeAfterAnswer(socket);
    return false;
  }
  bool keepAlive = message.keep_alive();
  ResponseStream response([&socket](std::string_view bytes) { return sendAll(socket, bytes); },
                          message.version(), keepAlive, message.method() == beast::http::verb::head);
  if (!asteriskAllowed) {
    // "OPTIONS *" asks about the server as a whole; it gets an empty 200 without a handler.
    handler(makeRequest(parser, std::move(*target)), response);
  }
  bool delivered = response.finish();
  if (!delivered) return false;
  if (!response.keepsConnection()) {
    closeAfterAnswer(socket);
    return false;
  }
  return true;
}

}  // namespace

void prepareConnections() { blockingContext(); }

void serveConnection(int fd, std::shared_ptr<const Handler> handler) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  tcp protocol = address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  asio::io_context* context = nullptr;
  try {
    context = &blockingContext();
  } catch (const std::system_error&) {
    // The shared socket service could not be set up (out of descriptors): drop the client,
    // who sees the connection close, and let a later connection try again.
    ::close(fd);
    return;
  }
  tcp::socket socket(*context);
  beast::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  beast::flat_buffer buffer;
  while (serveOne(socket, buffer, *handler)) {
  }
  socket.close(ec);
}

}  // namespace http
