/*
 * Reads, writes and ends one connection's socket, directly or through OpenSSL once handshake() has
 * set ssl_. Reads, writes and the handshake try their call first; when it would block they wait in
 * waitFor() and try again. That wait is also where a connection finds that its slot is no longer
 * busy, which it reports as Closed. The descriptor and the TLS session both end in close(), which
 * closeAfterAnswer() reaches after draining the client.
 */
#include "internal/stream.hpp"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace http {
namespace {

using namespace std::chrono_literals;

// How long, and how much, a connection that ends reads what its client still sends.
constexpr auto kDrainTime = 1s;
constexpr std::size_t kDrainLimit = 256 << 10;

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// What went wrong in a handshake, as OpenSSL says it: "<reason> (<library>)".
std::string tlsFailure(int error) {
  // Relies on errno as SSL_accept left it: handshake() zeroes it before the call, so a zero here
  // means the stream ended without a system error.
  if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
    return errno != 0 && error == SSL_ERROR_SYSCALL ? std::strerror(errno) : "stream truncated";
  }
  unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  if (!reason) return "TLS error";
  std::string text = reason;
  if (const char* library = ERR_lib_error_string(code)) text.append(" (").append(library).append(")");
  return text;
}

}  // namespace

// Ok means poll reported something on the socket, errors and hang-ups included; the caller's next
// call finds out which. A deadline already past gives TimedOut without polling.
Stream::Status Stream::waitFor(short events, Clock::time_point deadline) {
  while (true) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Status::TimedOut;
    // Rounded up: with 0.4 ms left, rounding down would make poll return at once and the loop spin
    // until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd socket{fd_, events, 0};
    if (slot_) slot_->waiting();
    const int ready = ::poll(&socket, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    // Saved at once, because the slot calls below may change errno.
    const int error = errno;
    // Comes before the result of poll, so a connection whose slot is no longer busy ends even when
    // bytes are ready.
    if (slot_ && !slot_->busy()) return Status::Closed;
    if (ready > 0) return Status::Ok;
    if (ready < 0 && error != EINTR) return Status::Closed;
  }
}

// Must directly follow the SSL call that gave `result`. A read can need the socket writable and a
// write can need it readable, so the direction comes from OpenSSL and not from the caller.
Stream::Status Stream::waitForTls(int result, Clock::time_point deadline) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return waitFor(POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE:
      return waitFor(POLLOUT, deadline);
    default:
      ERR_clear_error();
      return Status::Closed;
  }
}

// Leaves the byte in the socket, so a handshake or plain read that follows still receives it.
Stream::Status Stream::peek(unsigned char& first, Clock::time_point deadline) {
  while (true) {
    const ssize_t n = ::recv(fd_, &first, 1, MSG_PEEK);
    if (n > 0) return Status::Ok;
    if (n == 0) return Status::Closed;
    if (errno == EINTR) continue;
    if (!wouldBlock(errno)) return Status::Closed;
    if (Status status = waitFor(POLLIN, deadline); status != Status::Ok) return status;
  }
}

Stream::Status Stream::handshake(SSL_CTX* context, Clock::time_point deadline, std::string& failure) {
  ssl_ = SSL_new(context);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
    failure = "cannot start a TLS session";
    ERR_clear_error();
    return Status::Closed;
  }
  // Buffers are let go while the connection is idle; answers are written piece by piece.
  SSL_set_mode(
      ssl_, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  while (true) {
    // SSL_get_error also looks at the thread's error queue, so an old entry there could turn a
    // mere wait into a failure.
    ERR_clear_error();
    errno = 0;
    const int result = SSL_accept(ssl_);
    if (result == 1) return Status::Ok;
    const int error = SSL_get_error(ssl_, result);
    Status status = Status::Closed;
    if (error == SSL_ERROR_WANT_READ) {
      status = waitFor(POLLIN, deadline);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      status = waitFor(POLLOUT, deadline);
    } else {
      failure = tlsFailure(error);
      ERR_clear_error();
      return Status::Closed;
    }
    if (status == Status::TimedOut) failure = "timed out";
    if (status == Status::Closed) failure = "closed";
    if (status != Status::Ok) return status;
  }
}

// `read` is above 0 exactly when the status is Ok. `size` must not be 0: recv would then return 0,
// which counts as the end of the stream.
Stream::Status Stream::readSome(char* into, std::size_t size, Clock::time_point deadline, std::size_t& read) {
  read = 0;
  size = std::min<std::size_t>(size, INT_MAX);
  while (true) {
    Status status;
    if (ssl_) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, into, static_cast<int>(size));
      if (n > 0) {
        read = static_cast<std::size_t>(n);
        return Status::Ok;
      }
      status = waitForTls(n, deadline);
    } else {
      const ssize_t n = ::recv(fd_, into, size, 0);
      if (n > 0) {
        read = static_cast<std::size_t>(n);
        return Status::Ok;
      }
      if (n == 0) return Status::Closed;
      if (errno == EINTR) continue;
      if (!wouldBlock(errno)) return Status::Closed;
      status = waitFor(POLLIN, deadline);
    }
    if (status != Status::Ok) return status;
  }
}

// `stall` limits each wait, not the whole write: with 10 s, a client that takes some bytes every 9
// s is served to the end. On false, part of the bytes may already have been sent.
bool Stream::writeAll(std::string_view bytes, Clock::duration stall) {
  while (!bytes.empty()) {
    Status status;
    if (ssl_) {
      ERR_clear_error();
      const int n =
          SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      status = waitForTls(n, Clock::now() + stall);
    } else {
      // MSG_NOSIGNAL turns a write to a connection the client has closed into an error, where
      // SIGPIPE would by default end the process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || !wouldBlock(errno)) return false;
      status = waitFor(POLLOUT, Clock::now() + stall);
    }
    if (status != Status::Ok) return false;
  }
  return true;
}

bool Stream::pause(Clock::time_point until) {
  // Asks for no event: only a socket shut down under the connection ends the wait early.
  return waitFor(0, until) == Status::TimedOut;
}

void Stream::closeAfterAnswer() {
  if (fd_ < 0) return;
  // One deadline covers both the TLS goodbye and the draining.
  const Clock::time_point deadline = Clock::now() + kDrainTime;
  if (ssl_) {
    // Tells the client the answer is complete without waiting for its own close_notify: a
    // client that never sends one must not hold the connection.
    SSL_set_shutdown(ssl_, SSL_RECEIVED_SHUTDOWN);
    while (true) {
      ERR_clear_error();
      const int result = SSL_shutdown(ssl_);
      if (result >= 0 || waitForTls(result, deadline) != Status::Ok) break;
    }
    ERR_clear_error();
  }
  ::shutdown(fd_, SHUT_WR);
  char scratch[16384];
  std::size_t drained = 0;
  // Closing with unread input can reset the connection and lose the answer. The deadline is looked
  // at only when no input is ready, so the byte limit is what stops a client that sends without
  // pause: 16 full reads of 16384 bytes reach it.
  while (drained < kDrainLimit) {
    const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
    if (n > 0) {
      drained += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && wouldBlock(errno)) {
      if (waitFor(POLLIN, deadline) != Status::Ok) break;
    } else {
      break;
    }
  }
  close();
}

// May be called again: ssl_ and fd_ are cleared once released. SSL_set_fd leaves the descriptor to
// its caller, so freeing the session does not close it.
void Stream::close() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ < 0) return;
  // Before the close, since the system may give the same number to a new connection right after
  // it.
  if (table_ && slot_) table_->letGoOfSocket(*slot_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace http
