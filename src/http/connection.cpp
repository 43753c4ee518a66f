#include "internal/connection.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include <boost/beast/http/error.hpp>

#include "http/web_config.hpp"
#include "internal/crowd.hpp"
#include "internal/protection.hpp"
#include "internal/response.hpp"
#include "internal/url.hpp"
#include "log/log.hpp"

namespace http {
namespace {

namespace beast = boost::beast;
using namespace std::chrono_literals;

// What a TLS session holds, as measured with OpenSSL 3.0: in a handshake, from the first byte
// of the ClientHello, about 72 KB (the session, the handshake's buffers, a record buffer each
// way); once established, 14.5 KB idle (its record buffers are let go between records), up to
// 50 KB while it reads and writes, with the 16 KiB record an answer is gathered in.
constexpr std::size_t kTlsHandshake = 72 << 10;
constexpr std::size_t kTlsSession = 52 << 10;

// OpenSSL writes to the socket with write(2), which raises SIGPIPE once the client has gone:
// blocked while a connection is served, and any raised taken back before it ends, so that
// such a write fails like any other.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlocked() {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t previous_;
};

bool expectsContinue(const RequestParser& parser) {
  auto expect = parser.get()[beast::http::field::expect];
  return parser.get().version() >= 11 && beast::iequals(expect, "100-continue");
}

// HTTP/1.1 requires exactly one Host field; HTTP/1.0 clients may leave it out.
bool hasValidHost(const RequestParser& parser) {
  const auto& message = parser.get();
  size_t hosts = message.count(beast::http::field::host);
  return message.version() < 11 ? hosts <= 1 : hosts == 1;
}

// What the copy of a request that a handler gets holds: its texts past the short-string
// buffer, and one pair of strings per field, with the allocator's overhead.
std::size_t requestCost(const RequestParser& parser, const Target& target) {
  auto text = [](std::size_t size) -> std::size_t { return size > 15 ? (size + 1 + 31) / 16 * 16 : 0; };
  const auto& message = parser.get();
  std::size_t cost = text(message.method_string().size()) + text(message.target().size()) +
                     text(target.path.size()) + text(target.rawQuery.size());
  std::size_t fields = 0;
  for (const auto& field : message) {
    ++fields;
    cost += text(field.name_string().size()) + text(field.value().size());
  }
  return cost + (fields * sizeof(std::pair<std::string, std::string>) + 31) / 16 * 16;
}

Request makeRequest(const RequestParser& parser, Target target) {
  const auto& message = parser.get();
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = std::move(target.path);
  request.rawQuery = std::move(target.rawQuery);
  request.hasQuery = target.hasQuery;
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

// Where an answer goes. Over TLS its pieces are gathered into whole records of 16 KiB before
// they are sent: a record, and a system call, for each few kilobytes that the answer is written
// in would make a large page cost a third more than over plain HTTP.
class AnswerOutput {
 public:
  AnswerOutput(Stream& stream, std::chrono::milliseconds stall) : stream_(stream), stall_(stall) {}

  bool send(std::string_view bytes) {
    if (!stream_.tls()) return stream_.writeAll(bytes, stall_);
    pending_.append(bytes);
    size_t sent = 0;
    bool delivered = true;
    for (; delivered && pending_.size() - sent >= kRecord; sent += kRecord) {
      delivered = stream_.writeAll(std::string_view(pending_).substr(sent, kRecord), stall_);
    }
    pending_.erase(0, sent);
    return delivered;
  }

  // Sends what is still gathered; called once the answer is complete.
  bool flush() {
    if (pending_.empty()) return true;
    bool delivered = stream_.writeAll(pending_, stall_);
    pending_.clear();
    return delivered;
  }

 private:
  static constexpr size_t kRecord = 16384;  // the most plaintext one TLS record holds
  Stream& stream_;
  std::chrono::milliseconds stall_;
  std::string pending_;
};

// The answer to a request without a listed user's credentials: no page, a request for them.
void unauthorized(ResponseWriter& response) {
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.setHeader("WWW-Authenticate", "Basic");
  response.writeHeader(401);
  response.write("Unauthorized\n");
}

// The answer to a password that may not be checked now.
void tooManyRequests(ResponseWriter& response, std::chrono::seconds retryAfter) {
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.setHeader("Retry-After", std::to_string(retryAfter.count()));
  response.writeHeader(429);
  response.write("Too Many Requests\n");
}

const HeaderList& extraHeaders(const Protection* protection) {
  static const HeaderList kNone;
  return protection ? protection->headers : kNone;
}

}  // namespace

Connection::Connection(int fd, const sockaddr_storage& peer, const Handler& handler,
                       std::shared_ptr<const Protection> protection, Crowd& crowd,
                       std::shared_ptr<ConnectionTable::Slot> slot)
    : handler_(handler),
      protection_(std::move(protection)),
      crowd_(crowd),
      slot_(std::move(slot)),
      peer_(peer),
      address_(ClientAddress::of(peer)),
      started_(Clock::now()),
      meter_(&crowd.memory, crowd.limits.connectionAllowance),
      stream_(fd, &crowd.table, slot_.get()),
      buffer_(meter_, kReadBufferLimit),
      firstHeadDeadline_(started_ + crowd.limits.headTimeout) {}

void Connection::serve() noexcept {
  SigpipeBlocked noSigpipe;
  try {
    if (!protection_ || !protection_->tls || handshake()) {
      while (serveRequest()) {
      }
    }
  } catch (...) {
    // Whatever else goes wrong ends this connection alone; the others carry on.
  }
  end();
}

void Connection::end() {
  if (ended_) return;
  ended_ = true;
  // What the request held goes back before the client is given a moment to read the answer.
  buffer_.release();
  if (answeredLast_) {
    stream_.closeAfterAnswer();
  } else {
    stream_.close();
  }
  protection_.reset();
}

bool Connection::handshake() {
  const Clock::time_point deadline = started_ + crowd_.limits.handshakeTimeout;
  // A TLS client starts with a handshake record (22); a letter is the start of a plain HTTP
  // request, which is told where it went wrong.
  unsigned char first = 0;
  if (stream_.peek(first, deadline) != Stream::Status::Ok) return false;
  if (first != 22) {
    if (first >= 'A' && first <= 'Z') refuse(400, "Client sent an HTTP request to an HTTPS server.\n");
    return false;
  }
  meter_.own(kTlsHandshake);
  std::string failure;
  if (stream_.handshake(protection_->tls->native_handle(), deadline, failure) != Stream::Status::Ok) {
    // The client's TLS library has the alert; the reason is worth a line to an operator
    // chasing a certificate problem, and no more than a debug one.
    logging::Debugf("TLS handshake from %s failed: %s", addressText(peer_), failure);
    return false;
  }
  meter_.disown(kTlsHandshake - kTlsSession);
  firstHeadDeadline_ = Clock::now() + crowd_.limits.headTimeout;
  return true;
}

Connection::Fill Connection::fill(Clock::time_point deadline) {
  switch (buffer_.makeRoom()) {
    case ReadBuffer::Room::Full:
      return Fill::Full;
    case ReadBuffer::Room::OverBudget:
      return Fill::OverBudget;
    case ReadBuffer::Room::Ready:
      break;
  }
  std::size_t read = 0;
  switch (stream_.readSome(buffer_.space(), buffer_.spaceSize(), deadline, read)) {
    case Stream::Status::Ok:
      buffer_.commit(read);
      return Fill::Ok;
    case Stream::Status::TimedOut:
      return Fill::TimedOut;
    case Stream::Status::Closed:
      return Fill::Closed;
  }
  return Fill::Closed;
}

bool Connection::stopReading(Fill fill, bool started) {
  switch (fill) {
    case Fill::Full:
      // A chunk's head or a trailer that does not fit the largest buffer.
      return refuse(431);
    case Fill::OverBudget:
      return refuse(503);
    case Fill::TimedOut:
      // A connection that never began a request is closed without a word, as an idle one is.
      return started ? refuse(408) : false;
    case Fill::Ok:
    case Fill::Closed:
      break;
  }
  return false;
}

bool Connection::parse(RequestParser& parser, bool& progressed, std::size_t* headBytes) {
  progressed = false;
  if (buffer_.empty()) return true;
  beast::error_code ec;
  std::string_view bytes = buffer_.data();
  const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  buffer_.consume(used);
  if (headBytes) *headBytes += used;
  progressed = used > 0;
  if (!ec || ec == beast::http::error::need_more) return true;
  // The request line or the fields are larger than a head may be, or a field than a field.
  if (ec == beast::http::error::header_limit) return refuse(431);
  return refuse(400);
}

bool Connection::readHead(RequestParser& parser) {
  const ServerLimits& limits = crowd_.limits;
  Clock::time_point deadline = firstHeadDeadline_;
  if (answered_ > 0 && buffer_.empty()) {
    // Kept alive between requests: freed entirely until the client sends again.
    buffer_.releaseIfEmpty();
    Fill waited = fill(Clock::now() + limits.idleTimeout);
    if (waited != Fill::Ok) return stopReading(waited, false);
  }
  if (answered_ > 0) deadline = Clock::now() + limits.headTimeout;
  std::size_t headBytes = 0;
  while (!parser.is_header_done()) {
    bool progressed = false;
    if (!parse(parser, progressed, &headBytes)) return false;
    if (parser.is_header_done()) break;
    if (progressed) continue;
    // Everything read belongs to the unfinished head.
    if (headBytes + buffer_.data().size() >= kHeaderLimit) return refuse(431);
    Fill filled = fill(deadline);
    if (filled != Fill::Ok) return stopReading(filled, headBytes + buffer_.data().size() > 0);
  }
  if (headBytes > kHeaderLimit) return refuse(431);
  if (!hasValidHost(parser)) return refuse(400);
  return true;
}

bool Connection::readBody(RequestParser& parser) {
  if (parser.is_done()) return true;
  if (expectsContinue(parser) &&
      !stream_.writeAll("HTTP/1.1 100 Continue\r\n\r\n", crowd_.limits.writeTimeout)) {
    return false;
  }
  while (!parser.is_done()) {
    bool progressed = false;
    if (!parse(parser, progressed, nullptr)) return false;
    if (parser.is_done() || progressed) continue;
    // A body of any size is read, as long as it keeps coming.
    Fill filled = fill(Clock::now() + crowd_.limits.headTimeout);
    if (filled != Fill::Ok) return stopReading(filled, true);
  }
  return true;
}

bool Connection::authorize(const RequestParser& parser, ResponseWriter& response) {
  if (!protection_ || !protection_->users) return true;
  const BasicAuth& users = *protection_->users;
  const auto& fields = parser.get();
  auto found = fields.find(beast::http::field::authorization);
  std::optional<std::string_view> header;
  if (found != fields.end()) header = std::string_view(found->value().data(), found->value().size());
  BasicAuth::Check check = users.lookup(header);
  if (check.kind() == BasicAuth::Check::Kind::Remembered) return true;
  if (check.kind() == BasicAuth::Check::Kind::Refused) {
    unauthorized(response);
    return false;
  }
  const std::chrono::seconds retryAfter = crowd_.passwords.enter(address_);
  if (retryAfter > 0s) {
    // Held a moment, at no cost, so that a client asking in a loop asks slowly.
    stream_.pause(Clock::now() + std::min<Clock::duration>(retryAfter, crowd_.limits.refusalPause));
    tooManyRequests(response, retryAfter);
    return false;
  }
  const Clock::time_point start = Clock::now();
  bool passed = false;
  try {
    passed = users.verify(check);
  } catch (...) {
    crowd_.passwords.leave(address_, false, Clock::now() - start);
    throw;
  }
  crowd_.passwords.leave(address_, passed, Clock::now() - start);
  if (!passed) unauthorized(response);
  return passed;
}

bool Connection::refuse(int status, std::string_view body) {
  stream_.writeAll(plainErrorAnswer(status, extraHeaders(protection_.get()), body),
                   crowd_.limits.writeTimeout);
  answeredLast_ = true;
  return false;
}

bool Connection::serveRequest() {
  RequestParser parser(&meter_);
  try {
    if (!readHead(parser) || !readBody(parser)) return false;
  } catch (const OverBudget&) {
    return refuse(503);
  } catch (const std::length_error&) {
    // A part of the request that the parser's own storage cannot hold.
    return refuse(431);
  } catch (const std::exception&) {
    return refuse(500);
  }
  const auto& message = parser.get();
  std::optional<Target> target =
      parseTarget(std::string_view(message.target().data(), message.target().size()));
  bool asteriskAllowed = target && target->path == "*" && message.method() == beast::http::verb::options;
  if (!target || (target->path == "*" && !asteriskAllowed)) return refuse(400);
  const std::size_t copyCost = requestCost(parser, *target);
  if (!meter_.take(copyCost)) return refuse(503);
  struct GiveBack {
    Meter& meter;
    std::size_t bytes;
    ~GiveBack() { meter.give(bytes); }
  } giveBack{meter_, copyCost};

  const bool keepAlive = message.keep_alive();
  AnswerOutput output(stream_, crowd_.limits.writeTimeout);
  ResponseStream response([&output](std::string_view bytes) { return output.send(bytes); }, message.version(),
                          keepAlive, message.method() == beast::http::verb::head);
  for (const auto& [name, value] : extraHeaders(protection_.get())) response.setHeader(name, value);
  bool allowed = false;
  try {
    // Checked before any handler runs, so that no handler sees, or counts, a request
    // without credentials.
    allowed = authorize(parser, response);
    if (allowed && !asteriskAllowed) {
      // "OPTIONS *" asks about the server as a whole; it gets an empty 200 without a handler.
      handler_(makeRequest(parser, std::move(*target)), response);
    }
  } catch (const std::exception&) {
    // The handler failed: a 500 when nothing of its answer has gone out, else the answer is
    // cut short by closing, which the client sees as an incomplete answer.
    if (!response.started()) return refuse(500);
    return false;
  }
  bool delivered = response.finish() && output.flush();
  if (!delivered) return false;
  ++answered_;
  if (allowed && slot_) slot_->served();
  answeredLast_ = !response.keepsConnection();
  return !answeredLast_;
}

void serveConnection(int fd, const sockaddr_storage& peer, std::shared_ptr<const Handler> handler,
                     std::shared_ptr<WebConfig> webConfig, std::shared_ptr<Crowd> crowd,
                     std::shared_ptr<ConnectionTable::Slot> slot) noexcept {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Held for the whole connection: a reload meanwhile serves the next connections only.
  std::shared_ptr<const Protection> protection;
  try {
    if (webConfig) protection = webConfig->current();
  } catch (...) {
    // The client sees the connection close and may try again.
    if (slot) crowd->table.letGoOfSocket(*slot);
    ::close(fd);
    return;
  }
  Connection connection(fd, peer, *handler, std::move(protection), *crowd, std::move(slot));
  connection.serve();
}

void serveConnection(int fd, std::shared_ptr<const Handler> handler, std::shared_ptr<WebConfig> webConfig,
                     const ServerLimits& limits) noexcept {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::shared_ptr<Crowd> crowd;
  try {
    crowd = std::make_shared<Crowd>(limits);
  } catch (...) {
    ::close(fd);
    return;
  }
  serveConnection(fd, peer, std::move(handler), std::move(webConfig), std::move(crowd), nullptr);
}

}  // namespace http
