#include "http/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <system_error>
#include <type_traits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/protection.hpp"
#include "http/request_parser.hpp"
#include "http/response.hpp"
#include "http/url.hpp"
#include "http/web_config.hpp"
#include "log/log.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket&>;

// Sockets are only used with blocking calls, which never run the context. It is never
// destroyed: connection threads may still be closing their sockets while the process exits.
// Its socket and timer services, and the descriptors they open (epoll, eventfd), are made
// with it by a first socket and timer (a TLS stream holds timers), rather than by whichever
// connection comes first.
asio::io_context& blockingContext() {
  static asio::io_context* context = [] {
    auto* made = new asio::io_context;
    tcp::socket first(*made);
    asio::steady_timer timer(*made);
    return made;
  }();
  return *context;
}

template <class Stream>
bool sendAll(Stream& stream, std::string_view bytes) {
  beast::error_code ec;
  asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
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

// The same over TLS, which first tells the client that the answer is complete (close_notify),
// without waiting for its own close_notify: a client that never sends one must not hold the
// connection.
void closeAfterAnswer(TlsStream& stream) {
  SSL_set_shutdown(stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
  beast::error_code ec;
  stream.shutdown(ec);
  closeAfterAnswer(stream.next_layer());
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

// Where an answer goes. Over TLS its pieces are gathered into whole records of 16 KiB before
// they are sent: a record, and a system call, for each few kilobytes that the answer is written
// in would make a large page cost a third more than over plain HTTP.
template <class Stream>
class AnswerOutput {
 public:
  explicit AnswerOutput(Stream& stream) : stream_(stream) {}

  bool send(std::string_view bytes) {
    if constexpr (!std::is_same_v<Stream, TlsStream>) {
      return sendAll(stream_, bytes);
    } else {
      pending_.append(bytes);
      size_t sent = 0;
      bool delivered = true;
      for (; delivered && pending_.size() - sent >= kRecord; sent += kRecord) {
        delivered = sendAll(stream_, std::string_view(pending_).substr(sent, kRecord));
      }
      pending_.erase(0, sent);
      return delivered;
    }
  }

  // Sends what is still gathered; called once the answer is complete.
  bool flush() {
    if (pending_.empty()) return true;
    bool delivered = sendAll(stream_, pending_);
    pending_.clear();
    return delivered;
  }

 private:
  static constexpr size_t kRecord = 16384;  // the most plaintext one TLS record holds
  Stream& stream_;
  std::string pending_;
};

// What every request of one connection is served with.
struct Session {
  const Handler& handler;
  const Protection* protection;  // null: no web configuration
};

const HeaderList& extraHeaders(const Session& session) {
  static const HeaderList kNone;
  return session.protection ? session.protection->headers : kNone;
}

// Answers with a fixed status of the server's own and ends the connection.
template <class Stream>
bool refuse(Stream& stream, const Session& session, int status) {
  sendAll(stream, plainErrorAnswer(status, extraHeaders(session)));
  closeAfterAnswer(stream);
  return false;
}

// What a failed read of a request is answered with: nothing when the client went away, 431
// when the head (or a field of it, or a chunk's head or trailer) is too large, 400 otherwise.
template <class Stream>
bool refuseRead(Stream& stream, const Session& session, const beast::error_code& ec) {
  if (ec == beast::http::error::header_limit || ec == beast::http::error::buffer_overflow) {
    return refuse(stream, session, 431);
  }
  if (isClientGone(ec)) return false;
  return refuse(stream, session, 400);
}

// HTTP/1.1 requires exactly one Host field; HTTP/1.0 clients may leave it out.
bool hasValidHost(const RequestParser& parser) {
  const auto& message = parser.get();
  size_t hosts = message.count(beast::http::field::host);
  return message.version() < 11 ? hosts <= 1 : hosts == 1;
}

// Reads the request's head and body; false after refusing it or when the client has gone.
template <class Stream>
bool readRequest(Stream& stream, const Session& session, beast::flat_buffer& buffer, RequestParser& parser) {
  beast::error_code ec;
  try {
    // The parser bounds the request line and the fields each by the limit; the head as a
    // whole is held to it here.
    size_t headSize = beast::http::read_header(stream, buffer, parser, ec);
    if (ec) return refuseRead(stream, session, ec);
    if (headSize > kHeaderLimit) return refuse(stream, session, 431);
    if (!hasValidHost(parser)) return refuse(stream, session, 400);
    if (!parser.is_done()) {
      if (expectsContinue(parser) && !sendAll(stream, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
      beast::http::read(stream, buffer, parser, ec);
      if (ec) return refuseRead(stream, session, ec);
    }
  } catch (const std::length_error&) {
    // A part of the request that the parser's own storage cannot hold.
    return refuse(stream, session, 431);
  } catch (const std::exception&) {
    return refuse(stream, session, 500);
  }
  return true;
}

// Whether the request names a listed user with its password; always true without users.
bool isAuthorized(const RequestParser& parser, const Session& session) {
  if (!session.protection || !session.protection->users) return true;
  const auto& fields = parser.get();
  auto found = fields.find(beast::http::field::authorization);
  if (found == fields.end()) return session.protection->users->allows(std::nullopt);
  beast::string_view value = found->value();
  return session.protection->users->allows(std::string_view(value.data(), value.size()));
}

// The answer to a request without a listed user's credentials: no page, a request for them.
void unauthorized(ResponseWriter& response) {
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.setHeader("WWW-Authenticate", "Basic");
  response.writeHeader(401);
  response.write("Unauthorized\n");
}

// Reads and answers one request; false when the connection must end.
template <class Stream>
bool serveOne(Stream& stream, const Session& session, beast::flat_buffer& buffer) {
  RequestParser parser;
  if (!readRequest(stream, session, buffer, parser)) return false;
  const auto& message = parser.get();
  std::optional<Target> target =
      parseTarget(std::string_view(message.target().data(), message.target().size()));
  bool asteriskAllowed = target && target->path == "*" && message.method() == beast::http::verb::options;
  if (!target || (target->path == "*" && !asteriskAllowed)) return refuse(stream, session, 400);
  bool keepAlive = message.keep_alive();
  AnswerOutput<Stream> output(stream);
  ResponseStream response([&output](std::string_view bytes) { return output.send(bytes); }, message.version(),
                          keepAlive, message.method() == beast::http::verb::head);
  for (const auto& [name, value] : extraHeaders(session)) response.setHeader(name, value);
  try {
    // Checked before any handler runs, so that no handler sees, or counts, a request
    // without credentials.
    if (!isAuthorized(parser, session)) {
      unauthorized(response);
    } else if (!asteriskAllowed) {
      // "OPTIONS *" asks about the server as a whole; it gets an empty 200 without a handler.
      session.handler(makeRequest(parser, std::move(*target)), response);
    }
  } catch (const std::exception&) {
    // The handler failed: a 500 when nothing of its answer has gone out, else the answer is
    // cut short by closing, which the client sees as an incomplete answer.
    if (!response.started()) return refuse(stream, session, 500);
    return false;
  }
  bool delivered = response.finish() && output.flush();
  if (!delivered) return false;
  if (!response.keepsConnection()) {
    closeAfterAnswer(stream);
    return false;
  }
  return true;
}

template <class Stream>
void serveRequests(Stream& stream, const Session& session) {
  // Bounded, so that a chunk head or trailer without end cannot grow it without limit. It
  // holds a head that the parser bounds: a request line and fields of kHeaderLimit each.
  beast::flat_buffer buffer(2 * kHeaderLimit + kReadAhead);
  while (serveOne(stream, session, buffer)) {
  }
}

// Waits for the client's first byte. A TLS client starts with a handshake record (22); a
// letter is the start of a plain HTTP request, which is told where it went wrong.
bool startsWithHandshake(tcp::socket& socket, const Session& session) {
  unsigned char first = 0;
  ssize_t n;
  do {
    n = ::recv(socket.native_handle(), &first, 1, MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  if (first == 22) return true;
  if (first >= 'A' && first <= 'Z') {
    std::string answer =
        plainErrorAnswer(400, extraHeaders(session), "Client sent an HTTP request to an HTTPS server.\n");
    sendAll(socket, answer);
    closeAfterAnswer(socket);
  }
  return false;
}

void serveTls(tcp::socket& socket, const Session& session) {
  if (!startsWithHandshake(socket, session)) return;
  TlsStream stream(socket, *session.protection->tls);
  beast::error_code ec;
  stream.handshake(asio::ssl::stream_base::server, ec);
  if (ec) {
    // The client's TLS library has the alert; the reason is worth a line to an operator
    // chasing a certificate problem, and no more than a debug one.
    beast::error_code ignored;
    auto peer = socket.remote_endpoint(ignored);
    logging::Debugf("TLS handshake from %s failed: %s",
                    ignored ? std::string("?") : peer.address().to_string(), ec.message());
    return;
  }
  serveRequests(stream, session);
}

// Serves the connection on `fd` until it ends. `owned` turns true once the descriptor is
// closed or held by a socket that closes it.
void serveSocket(int fd, const Handler& handler, WebConfig* webConfig, bool& owned) {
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
  // Held for the whole connection: a reload meanwhile serves the next connections only.
  std::shared_ptr<const Protection> protection = webConfig ? webConfig->current() : nullptr;
  const Session session{handler, protection.get()};
  if (protection && protection->tls) {
    serveTls(socket, session);
  } else {
    serveRequests(socket, session);
  }
  socket.close(ec);
}

}  // namespace

void prepareConnections() { blockingContext(); }

void serveConnection(int fd, std::shared_ptr<const Handler> handler,
                     std::shared_ptr<WebConfig> webConfig) noexcept {
  bool owned = false;
  try {
    serveSocket(fd, *handler, webConfig.get(), owned);
  } catch (...) {
    // Whatever else goes wrong ends this connection alone; the others carry on.
  }
  if (!owned) ::close(fd);
}

}  // namespace http
