// The limits of the metrics port: what one request may be, and what a crowd of clients may
// hold of the server at once (connections and their threads, memory, time, password checks).
#pragma once

#include <chrono>
#include <cstddef>

namespace http {

// The largest request head accepted; a larger one is answered 431.
inline constexpr unsigned kHeaderLimit = 1 << 20;
// The longest name, and the longest value, of one header field; a longer one is answered 431.
// (65,535 less the two bytes of ": " that the field list keeps with each name.)
inline constexpr unsigned kFieldLimit = 65'533;
// The largest the bytes read for one request may grow while the parser waits for the end of
// a head, a chunk's head or a trailer: a head of kHeaderLimit as parsed (the request line
// and the fields are bounded each by it), and what one read may bring beyond it.
inline constexpr std::size_t kReadBufferLimit = 2 * kHeaderLimit + (64 << 10);

// What the server lets a crowd of clients hold. The defaults are the exporter's; tests give
// smaller ones.
struct ServerLimits {
  // Connections held at once, each served on a thread of its own. At the ceiling a new
  // connection makes room by closing one that waits for its client (connection_table.hpp).
  std::size_t maxConnections = 256;
  // Bytes that requests in progress hold together (read buffers, heads as parsed, the
  // request a handler gets) beyond what each connection holds in its own right: its TLS
  // session and the allowance below. A request that needs more than is left is answered 503
  // and its connection closed.
  std::size_t memoryBudget = 32 << 20;
  // What each connection may hold for its requests without drawing on the budget: enough for
  // a small request, so that an exhausted budget never turns a scrape away.
  std::size_t connectionAllowance = 16 << 10;

  // A TLS handshake, from the connection's start.
  std::chrono::milliseconds handshakeTimeout{10'000};
  // A request head, from its first byte to its end; for the first request of a connection,
  // from the connection's start (after its handshake). A request body may not pause longer.
  std::chrono::milliseconds headTimeout{10'000};
  // A kept-alive connection between two requests.
  std::chrono::milliseconds idleTimeout{300'000};
  // A client that reads none of its answer for this long.
  std::chrono::milliseconds writeTimeout{30'000};

  // Password checks (password_gate.hpp): the longest wait for a turn, the first pause imposed
  // on an address that keeps failing and the longest.
  std::chrono::milliseconds passwordQueueWait{5'000};
  std::chrono::milliseconds passwordBackoff{1'000};
  std::chrono::milliseconds passwordMaxBackoff{60'000};
  // The most a refused password request is held before its 429, so that a client sending them
  // in a loop costs the server next to nothing.
  std::chrono::milliseconds refusalPause{1'000};
};

}  // namespace http
