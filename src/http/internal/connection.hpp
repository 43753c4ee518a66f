// One connection of the metrics port, from its start to its end (internal to the server).
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "http/handler.hpp"
#include "http/limits.hpp"
#include "internal/client_address.hpp"
#include "internal/connection_table.hpp"
#include "internal/memory_budget.hpp"
#include "internal/read_buffer.hpp"
#include "internal/request_parser.hpp"
#include "internal/stream.hpp"

namespace http {

class WebConfig;
struct Crowd;
struct Protection;

// Everything about one connection: its socket (plain or TLS), the bytes read and the parser,
// the protection it is served with, its deadlines, what it holds of the server's memory
// budget, and its end. It reads requests one after another and answers each through the
// handler, until the client closes, asks to close, sends something that is not HTTP, keeps the
// server waiting past a deadline, or the server closes the connection to make room for
// another.
//
// With a web configuration, the connection is served as it says when the connection starts:
// over TLS, asking for a listed user's password before any handler runs (401, or 429 while
// the client must wait before its next try), and with its headers on every answer.
// Nothing that happens on the connection escapes it: a failure while reading is answered 400,
// 408, 431, 503 or 500, a handler's failure 500 (when its answer has not started), and the
// connection ends; the process and the other connections carry on.
class Connection {
 public:
  // `slot`, the connection's place in the server's table, may be null.
  Connection(int fd, const sockaddr_storage& peer, const Handler& handler,
             std::shared_ptr<const Protection> protection, Crowd& crowd,
             std::shared_ptr<ConnectionTable::Slot> slot);
  ~Connection() { end(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves the connection on the calling thread until it ends, then ends it.
  void serve() noexcept;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Fill { Ok, TimedOut, Closed, Full, OverBudget };

  bool handshake();
  // Reads, checks and answers one request; false when the connection must end.
  bool serveRequest();
  bool readHead(RequestParser& parser);
  bool readBody(RequestParser& parser);
  // Feeds what is in the buffer to the parser; false, after refusing the request, when the
  // parser finds it malformed or too large.
  bool parse(RequestParser& parser, bool& progressed, std::size_t* headBytes);
  // Reads more of the request, waiting until `deadline`.
  Fill fill(Clock::time_point deadline);
  // Answers a read that could not go on (Fill other than Ok): false in every case.
  bool stopReading(Fill fill, bool started);
  // Whether the request may reach the handler; when not, the answer (401 or 429) is written.
  bool authorize(const RequestParser& parser, ResponseWriter& response);
  // Answers with a status of the server's own, after which the connection ends: false.
  bool refuse(int status, std::string_view body = {});
  // The one place where a connection ends: memory given back, socket and TLS session closed
  // (after an answer, so that the client can read it: Stream::closeAfterAnswer).
  void end();

  const Handler& handler_;
  std::shared_ptr<const Protection> protection_;
  Crowd& crowd_;
  std::shared_ptr<ConnectionTable::Slot> slot_;
  const sockaddr_storage peer_;
  const ClientAddress address_;
  const Clock::time_point started_;
  Meter meter_;
  Stream stream_;
  ReadBuffer buffer_;
  Clock::time_point firstHeadDeadline_;  // for the connection's first request
  std::size_t answered_ = 0;
  bool answeredLast_ = false;  // the connection ends after an answer
  bool ended_ = false;
};

// Serves the connection on socket `fd` (non-blocking) from `peer` with the server's shared
// budgets, on the calling thread, until it ends.
void serveConnection(int fd, const sockaddr_storage& peer, std::shared_ptr<const Handler> handler,
                     std::shared_ptr<WebConfig> webConfig, std::shared_ptr<Crowd> crowd,
                     std::shared_ptr<ConnectionTable::Slot> slot) noexcept;

// The same for a connection outside any server (a socket of either kind, blocking or not),
// with budgets of its own and the default limits; for the fuzz target and tests.
void serveConnection(int fd, std::shared_ptr<const Handler> handler, std::shared_ptr<WebConfig> webConfig,
                     const ServerLimits& limits = {}) noexcept;

}  // namespace http
