// One connected socket, plain or TLS, whose every wait has an end (internal to the server).
//
// The socket is non-blocking and each wait for it is a poll() that ends at a deadline, so a
// client that stops sending, or stops reading, frees its connection in time; there is no
// watchdog. The server closes a connection to make room by shutting its socket down, which
// ends any wait at once: before and after each wait the stream tells the connection's slot in
// the server's table that it waits for its client, and then that it works again.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/connection_table.hpp"

namespace http {

class Stream {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Status {
    Ok,
    Closed,    // the client closed or broke the connection, or the server closed it to make room
    TimedOut,  // the deadline passed first
  };

  // Takes the connected, non-blocking socket `fd`; `slot` may be null (no server's table).
  Stream(int fd, ConnectionTable* table, ConnectionTable::Slot* slot) : fd_(fd), table_(table), slot_(slot) {}
  ~Stream() { close(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Waits for the client's first byte without taking it.
  Status peek(unsigned char& first, Clock::time_point deadline);
  // The server's side of a TLS handshake with `context`, done before `deadline`. When it
  // fails, `failure` says why.
  Status handshake(SSL_CTX* context, Clock::time_point deadline, std::string& failure);
  bool tls() const { return ssl_ != nullptr; }

  // Reads what the client has sent, at most `size` bytes, waiting for some until `deadline`.
  // `read` is the number of bytes read (more than 0 when Ok).
  Status readSome(char* into, std::size_t size, Clock::time_point deadline, std::size_t& read);
  // Sends all of `bytes`; each wait for room to send lasts at most `stall`. False when the
  // client has gone or did not make room in time.
  bool writeAll(std::string_view bytes, Clock::duration stall);
  // Waits, taking nothing, until `until` or until the connection is closed under it; false in
  // the latter case.
  bool pause(Clock::time_point until);

  // Ends the connection so that an answer already sent is not lost: over TLS it first tells
  // the client that the answer is complete (close_notify); then it stops sending, and reads
  // and throws away what the client still sends for a moment, since closing with request
  // bytes unread would reset the connection before the client has read the answer.
  void closeAfterAnswer();
  // Closes the socket (and the TLS session) at once.
  void close();

 private:
  Status waitFor(short events, Clock::time_point deadline);
  // What an OpenSSL call that returned `result` waits for next; Closed when it failed.
  Status waitForTls(int result, Clock::time_point deadline);

  int fd_;
  ConnectionTable* table_;
  ConnectionTable::Slot* slot_;
  SSL* ssl_ = nullptr;
};

}  // namespace http
