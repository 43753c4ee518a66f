// What the tests of the server's threads share: a gate that threads wait on until a test
// opens it, and the client address of a loopback host.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal/client_address.hpp"
#include "support/process.hpp"

namespace threadstest {

class Gate {
 public:
  void open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitOpen(std::chrono::milliseconds timeout = testsupport::kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// 127.0.0.<last>, as the server's limits count it.
inline http::ClientAddress loopback(int last) {
  sockaddr_storage storage{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(0x7f000000u | static_cast<unsigned>(last));
  return http::ClientAddress::of(storage);
}

}  // namespace threadstest
