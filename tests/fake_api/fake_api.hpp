// Starting the stand-in API service (server.py) from C++ tests, and reading what it recorded.
//
//   fakeapi::FakeApi api(R"({"client_id": "id", "client_secret": "s", "partner_id": "p", ...})");
//   ASSERT_TRUE(api.ready()) << api.startError();
//   ... point the client at api.tokenURL(), api.globalURL(), trust api.caFile() ...
//   for (const auto& r : api.requests("global")) { ... }
//
// The service ends with the FakeApi object, and also when the test process dies: it watches
// a pipe that only this process holds open.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakeapi {

struct Recorded {
  std::string event;  // "connect" (an accepted TLS connection) or "request"
  std::string host;   // "identity", "global" or a regional host's name
  long conn = 0;      // connection number, shared by the requests sent on one connection
  std::string method;
  std::string path;                                          // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  double time = 0;  // arrival, in seconds since 1970
  // Under a rate limit: the number of the window the request arrived in, and, when it was
  // over the limit and answered so, the Retry-After it was given.
  std::optional<long> window;
  std::optional<long> retryAfter;

  // The value of the first header of that name (compared without regard to case).
  std::optional<std::string> header(const std::string& name) const;
  // The header's name as it was written on the wire, or empty.
  std::string headerNameAsSent(const std::string& name) const;
};

class FakeApi {
 public:
  explicit FakeApi(const std::string& scenarioJson);
  ~FakeApi();
  FakeApi(const FakeApi&) = delete;
  FakeApi& operator=(const FakeApi&) = delete;

  bool ready() const { return startError_.empty(); }
  const std::string& startError() const { return startError_; }

  std::string tokenURL() const;
  std::string globalURL() const;
  std::string hostURL(const std::string& host) const;  // "https://127.0.0.1:<port>"
  int port(const std::string& host) const;
  std::string caFile() const;
  const std::string& directory() const { return dir_; }

  std::vector<Recorded> records() const;
  // Requests only, optionally of one host.
  std::vector<Recorded> requests(const std::string& host = "") const;
  // Accepted TLS connections by host.
  std::map<std::string, int> connections() const;

 private:
  std::string dir_;
  std::string startError_;
  std::map<std::string, int> ports_;
  int pid_ = -1;
  int stdinPipe_ = -1;
};

struct RunResult {
  int exitCode = -1;   // the exit status, or -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a program to its end with extra environment variables, killing it after `timeoutSeconds`.
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& extraEnvironment = {},
                     int timeoutSeconds = 120);

// Where the test CA and server certificate live (made on first use).
std::string CertificateDirectory();

}  // namespace fakeapi
