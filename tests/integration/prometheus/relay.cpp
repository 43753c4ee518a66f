/*
 * Runs a TCP relay on a loopback port that passes bytes between its clients and a target port, and
 * records the HTTP request heads and responses going through. One thread accepts connections and
 * starts a worker for each, which appends to its own entry in connections_ under mutex_;
 * exchanges() pairs up the records. All threads also poll the read end of a pipe, and the
 * destructor stops them by closing the write end.
 */
#include "relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>

namespace promtest {
namespace {

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Starts at the first line break, which skips the request line, and compares names without regard
// to case. A missing header and an empty one both give "".
std::string Exchange::requestHeader(const std::string& name) const {
  size_t start = requestHead.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    size_t end = requestHead.find("\r\n", start);
    // A recorded head has no trailing line break, so its last line runs to the end of the string.
    std::string line = requestHead.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.data(), name.data(), colon) == 0) {
      size_t value = line.find_first_not_of(" \t", colon + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
    start = end;
  }
  return "";
}

Relay::Relay(int targetPort) : targetPort_(targetPort) {
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) return;
  stopRead_ = stop[0];
  stopWrite_ = stop[1];
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in address is still 0, so the kernel picks a free one at bind, and getsockname reads
  // it back for port_.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Relay::~Relay() {
  // Closing the write end makes poll report a hang-up to every thread at once, as nobody reads the
  // pipe. The descriptors they poll are closed only after the joins.
  if (stopWrite_ >= 0) close(stopWrite_);
  if (acceptor_.joinable()) acceptor_.join();
  // No worker is added once the acceptor has ended.
  for (std::thread& worker : workers_) worker.join();
  if (listenFd_ >= 0) close(listenFd_);
  if (stopRead_ >= 0) close(stopRead_);
}

std::vector<Exchange> Relay::exchanges() const {
  std::lock_guard guard(mutex_);
  std::vector<Exchange> out;
  for (const Connection& c : connections_) {
    // The i-th head belongs to the i-th response of a connection. With three heads and two
    // responses, the third request is left out as unanswered.
    for (size_t i = 0; i < std::min(c.requestHeads.size(), c.responses.size()); ++i) {
      out.push_back({c.requestHeads[i], c.responses[i]});
    }
  }
  return out;
}

void Relay::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    size_t index;
    {
      std::lock_guard guard(mutex_);
      // The entry exists before its worker starts, and the index stays valid while further
      // connections are appended.
      index = connections_.size();
      connections_.emplace_back();
    }
    workers_.emplace_back([this, client, index] { serve(client, index); });
  }
}

void Relay::serve(int client, size_t index) {
  int upstream = connectLoopback(targetPort_);
  std::string requests, answers;
  char buffer[16384];
  bool clientOpen = true;
  while (upstream >= 0) {
    // poll ignores a negative descriptor, so a client that has finished sending no longer wakes
    // the loop while the upstream is drained.
    pollfd fds[3] = {{clientOpen ? client : -1, POLLIN, 0}, {upstream, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    if (fds[0].revents != 0) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) {
        clientOpen = false;
        shutdown(upstream, SHUT_WR);
      } else {
        if (!writeAll(upstream, buffer, static_cast<size_t>(n))) break;
        requests.append(buffer, static_cast<size_t>(n));
        // The scraper sends requests without a body: each ends with a blank line.
        for (size_t end; (end = requests.find("\r\n\r\n")) != std::string::npos; requests.erase(0, end + 4)) {
          std::lock_guard guard(mutex_);
          connections_[index].requestHeads.push_back(requests.substr(0, end));
        }
      }
    }
    if (fds[1].revents != 0) {
      ssize_t n = read(upstream, buffer, sizeof buffer);
      const bool ended = n <= 0;
      if (!ended) {
        // A failed write to the client only ends the forwarding; the upstream is still read so
        // that its response gets recorded.
        if (clientOpen && !writeAll(client, buffer, static_cast<size_t>(n))) clientOpen = false;
        answers.append(buffer, static_cast<size_t>(n));
      }
      // Runs once more after the upstream has ended, so bytes left in answers are looked at before
      // the loop is left.
      while (auto response = testsupport::takeResponse(answers, false, ended)) {
        std::lock_guard guard(mutex_);
        connections_[index].responses.push_back(std::move(*response));
      }
      if (ended) break;
    }
  }
  if (upstream >= 0) close(upstream);
  close(client);
}

}  // namespace promtest
