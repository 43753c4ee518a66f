#include "http/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>

#include "http/accept_backoff.hpp"
#include "http/connection.hpp"
#include "http/listener.hpp"

namespace http {

class Server::Connections {
 public:
  void begin() {
    std::lock_guard guard(lock_);
    ++open_;
  }
  void end() {
    std::lock_guard guard(lock_);
    if (--open_ == 0) ended_.notify_all();
  }
  std::size_t open() const {
    std::lock_guard guard(lock_);
    return open_;
  }
  bool waitForNone(std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    return ended_.wait_for(guard, limit, [this] { return open_ == 0; });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable ended_;
  std::size_t open_ = 0;
};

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

// A connection's own thread: serves it, then hands back what OpenSSL keeps for the thread (its
// error queue, random generators) while the thread is still running, rather than in the
// thread's exit handlers, which a process that is ending may never wait for. The connection
// counts as ended once all it used is let go.
void connectionThread(int fd, std::shared_ptr<const Handler> handler, std::shared_ptr<WebConfig> webConfig,
                      std::shared_ptr<Server::Connections> connections) noexcept {
  serveConnection(fd, std::move(handler), std::move(webConfig));
  OPENSSL_thread_stop();
  connections->end();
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

Server::Server(Handler handler, std::shared_ptr<WebConfig> webConfig)
    : handler_(std::make_shared<const Handler>(std::move(handler))),
      webConfig_(std::move(webConfig)),
      connections_(std::make_shared<Connections>()) {}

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
  try {
    prepareConnections();
  } catch (const std::system_error& e) {
    return std::string("http: ").append(e.what());
  }
  AcceptBackoff backoff;
  while (true) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      backoff.reset();
      connections_->begin();
      try {
        std::thread(connectionThread, client, handler_, webConfig_, connections_).detach();
      } catch (const std::system_error&) {
        // No thread to serve it on: the client sees the connection close and may retry.
        ::close(client);
        connections_->end();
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

std::size_t Server::connections() const { return connections_->open(); }

bool Server::waitForConnectionsToEnd(std::chrono::milliseconds limit) const {
  return connections_->waitForNone(limit);
}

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
