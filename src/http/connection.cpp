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

// What one read may take from the socket beyond a full head.
constexpr size_t kReadAhead = 64 << 10;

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

// Answers with a fixed status of the server's own and ends the connection.
bool refuse(tcp::socket& socket, int status) {
  sendAll(socket, plainErrorAnswer(status));
  closeAfterAnswer(socket);
  return false;
}

// What a failed read of a request is answered with: nothing when the client went away, 431
// when the head (or a field of it, or a chunk's head or trailer) is too large, 400 otherwise.
bool refuseRead(tcp::socket& socket, const beast::error_code& ec) {
  if (ec == beast::http::error::header_limit || ec == beast::http::error::buffer_overflow) {
    return refuse(socket, 431);
  }
  if (isClientGone(ec)) return false;
  return refuse(socket, 400);
}

// HTTP/1.1 requires exactly one Host field; HTTP/1.0 clients may leave it out.
bool hasValidHost(const RequestParser& parser) {
  const auto& message = parser.get();
  size_t hosts = message.count(beast::http::field::host);
  return message.version() < 11 ? hosts <= 1 : hosts == 1;
}

// Reads the request's head and body; false after refusing it or when the client has gone.
bool readRequest(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser) {
  beast::error_code ec;
  try {
    // The parser bounds the request line and the fields each by the limit; the head as a
    // whole is held to it here.
    size_t headSize = beast::http::read_header(socket, buffer, parser, ec);
    if (ec) return refuseRead(socket, ec);
    if (headSize > kHeaderLimit) return refuse(socket, 431);
    if (!hasValidHost(parser)) return refuse(socket, 400);
    if (!parser.is_done()) {
      if (expectsContinue(parser) && !sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
      beast::http::read(socket, buffer, parser, ec);
      if (ec) return refuseRead(socket, ec);
    }
  } catch (const std::length_error&) {
    // A part of the request that the parser's own storage cannot hold.
    return refuse(socket, 431);
  } catch (const std::exception&) {
    return refuse(socket, 500);
  }
  return true;
}

// Reads and answers one request; false when the connection must end.
bool serveOne(tcp::socket& socket, beast::flat_buffer& buffer, const Handler& handler) {
  RequestParser parser;
  if (!readRequest(socket, buffer, parser)) return false;
  const auto& message = parser.get();
  std::optional<Target> target =
      parseTarget(std::string_view(message.target().data(), message.target().size()));
  bool asteriskAllowed = target && target->path == "*" && message.method() == beast::http::verb::options;
  if (!target || (target->path == "*" && !asteriskAllowed)) return refuse(socket, 400);
  bool keepAlive = message.keep_alive();
  ResponseStream response([&socket](std::string_view bytes) { return sendAll(socket, bytes); },
                          message.version(), keepAlive, message.method() == beast::http::verb::head);
  try {
    if (!asteriskAllowed) {
      // "OPTIONS *" asks about the server as a whole; it gets an empty 200 without a handler.
      handler(makeRequest(parser, std::move(*target)), response);
    }
  } catch (const std::exception&) {
    // The handler failed: a 500 when nothing of its answer has gone out, else the answer is
    // cut short by closing, which the client sees as an incomplete answer.
    if (!response.started()) return refuse(socket, 500);
    return false;
  }
  bool delivered = response.finish();
  if (!delivered) return false;
  if (!response.keepsConnection()) {
    closeAfterAnswer(socket);
    return false;
  }
  return true;
}

// Serves the connection on `fd` until it ends. `owned` turns true once the descriptor is
// closed or held by a socket that closes it.
void serveSocket(int fd, const Handler& handler, bool& owned) {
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
    return;
  }
  tcp::socket socket(*context);
  beast::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) return;
  owned = true;
  // Bounded, so that a chunk head or trailer without end cannot grow it without limit. It
  // holds a head that the parser bounds: a request line and fields of kHeaderLimit each.
  beast::flat_buffer buffer(2 * kHeaderLimit + kReadAhead);
  while (serveOne(socket, buffer, handler)) {
  }
  socket.close(ec);
}

}  // namespace

void prepareConnections() { blockingContext(); }

void serveConnection(int fd, std::shared_ptr<const Handler> handler) noexcept {
  bool owned = false;
  try {
    serveSocket(fd, *handler, owned);
  } catch (...) {
    // Whatever else goes wrong ends this connection alone; the others carry on.
  }
  if (!owned) ::close(fd);
}

}  // namespace http
