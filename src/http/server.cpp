#include "http/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>

#include "http/web_config.hpp"
#include "internal/accept_backoff.hpp"
#include "internal/client_address.hpp"
#include "internal/connection.hpp"
#include "internal/crowd.hpp"
#include "internal/listener.hpp"
#include "internal/protection.hpp"
#include "internal/response.hpp"

namespace http {

namespace {

// Failures of accept that pass by themselves: resources that free up, or network errors of
// a connection still waiting in the queue.
bool isPassing(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
    case ETIMEDOUT:
    case EPROTO:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

// How long the accept loop waits for a connection it closed to make room to end.
constexpr std::chrono::milliseconds kRoomPatience{1000};

// A connection's own thread: serves it, then hands back what OpenSSL keeps for the thread (its
// error queue, random generators) while the thread is still running, rather than in the
// thread's exit handlers, which a process that is ending may never wait for. The connection
// counts as ended once all it used is let go.
void connectionThread(int fd, sockaddr_storage peer, std::shared_ptr<const Handler> handler,
                      std::shared_ptr<WebConfig> webConfig, std::shared_ptr<Crowd> crowd,
                      std::shared_ptr<ConnectionTable::Slot> slot) noexcept {
  serveConnection(fd, peer, std::move(handler), std::move(webConfig), crowd, slot);
  OPENSSL_thread_stop();
  crowd->table.leave(*slot);
}

void writeToStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Server::Server(Handler handler, std::shared_ptr<WebConfig> webConfig, ServerLimits limits)
    : handler_(std::make_shared<const Handler>(std::move(handler))),
      webConfig_(std::move(webConfig)),
      crowd_(std::make_shared<Crowd>(limits)) {}

Server::~Server() {
  close();
  if (fd_ >= 0) ::close(fd_);
}

std::string Server::listen(std::string_view address) {
  Listener listener = openListener(address);
  if (listener.fd < 0) return listener.error;
  fd_ = listener.fd;
  return "";
}

int Server::port() const { return fd_ < 0 ? -1 : localPort(fd_); }

std::string Server::serve() {
  if (fd_ < 0) return "http: serve called before listening";
  AcceptBackoff backoff;
  while (true) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int client = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client >= 0) {
      backoff.reset();
      std::shared_ptr<ConnectionTable::Slot> slot =
          crowd_->table.admit(client, ClientAddress::of(peer), kRoomPatience);
      if (!slot) {
        turnAway(client);
        continue;
      }
      try {
        std::thread(connectionThread, client, peer, handler_, webConfig_, crowd_, slot).detach();
      } catch (const std::system_error&) {
        // No thread to serve it on: the client sees the connection close and may retry.
        crowd_->table.letGoOfSocket(*slot);
        ::close(client);
        crowd_->table.leave(*slot);
      }
      continue;
    }
    int error = errno;
    if (closed_) return "http: Server closed";
    if (error == EINTR || error == ECONNABORTED) continue;
    std::string text = "accept tcp " + localAddressText(fd_) + ": " + std::strerror(error);
    if (!isPassing(error)) return text;
    std::chrono::milliseconds pause = backoff.next();
    writeToStandardError(acceptErrorNotice(text, pause));
    std::this_thread::sleep_for(pause);
  }
}

void Server::close() {
  if (closed_.exchange(true) || fd_ < 0) return;
  // Wakes a thread blocked in accept; the descriptor itself is closed with the server.
  shutdown(fd_, SHUT_RDWR);
}

void Server::turnAway(int client) {
  std::shared_ptr<const Protection> protection;
  try {
    if (webConfig_) protection = webConfig_->current();
  } catch (...) {
  }
  // A TLS client could not read a plain answer; it sees the connection close.
  if (!protection || !protection->tls) {
    const std::string answer = plainErrorAnswer(503, protection ? protection->headers : HeaderList{});
    ::send(client, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // What the client already sent is read first, so that the close does not reset the
    // connection before the answer is read.
    char scratch[4096];
    while (::recv(client, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
  }
  ::close(client);
}

std::size_t Server::connections() const { return crowd_->table.size(); }

bool Server::waitForConnectionsToEnd(std::chrono::milliseconds limit) const {
  return crowd_->table.waitForNone(limit);
}

std::size_t Server::memoryHeld() const { return crowd_->memory.held(); }

std::string listenAndServe(std::string_view address, Handler handler, std::shared_ptr<WebConfig> webConfig) {
  Server server(std::move(handler), std::move(webConfig));
  if (std::string error = server.listen(address); !error.empty()) return error;
  return server.serve();
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string address;
  const bool bareIPv6 = host.find(':') != std::string_view::npos && !host.starts_with("[");
  if (bareIPv6) {
    address.append("[").append(host).append("]");
  } else {
    address.append(host);
  }
  return address.append(":").append(port);
}

}  // namespace http
