// A TCP relay between a scraper and the exporter that keeps a copy of every request head and
// every answer, so a test can see which Accept header the scraper sent and which format the
// exporter chose, without changing either side.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.hpp"

namespace promtest {

struct Exchange {
  std::string requestHead;  // request line and headers, without the blank line
  testsupport::Response response;

  // The value of a request header (any case); empty when absent.
  std::string requestHeader(const std::string& name) const;
};

class Relay {
 public:
  // Listens on an ephemeral port of 127.0.0.1 and forwards each connection to 127.0.0.1:target.
  explicit Relay(int targetPort);
  ~Relay();  // closes every connection and joins every thread
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  bool listening() const { return listenFd_ >= 0; }
  int port() const { return port_; }
  // The complete exchanges so far, connection by connection, in order within each.
  std::vector<Exchange> exchanges() const;

 private:
  struct Connection {
    std::vector<std::string> requestHeads;
    std::vector<testsupport::Response> responses;
  };

  void acceptLoop();
  void serve(int client, size_t index);

  int targetPort_;
  int listenFd_ = -1;
  int port_ = 0;
  int stopRead_ = -1;  // becomes readable (hang-up) when the relay stops
  int stopWrite_ = -1;
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace promtest
