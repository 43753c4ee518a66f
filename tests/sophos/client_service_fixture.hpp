// A test fixture that starts the stand-in service and a client session pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_api.hpp"
#include "internal/session.hpp"

namespace sophos::testing {

// Credentials every scenario below expects unless a test says otherwise.
inline const std::string kClientID = "client-0001";
inline const std::string kClientSecret = "s3cret with spaces & more=";
inline const std::string kPartnerID = "partner-42";

// A scenario with the usual credentials, the given regional hosts and tenants (JSON text
// of the "tenants" list) and faults (JSON text of the "faults" list).
std::string Scenario(const std::string& tenants = "[]", const std::string& faults = "[]",
                     const std::string& extra = "");

// A run of the driver program and what it must give.
struct DriverCase {
  std::string name;
  std::string faults;             // JSON text of the stand-in's "faults" list
  std::vector<std::string> args;  // the driver's arguments; "{eu}" stands for the regional host's URL
  int exitCode;
  std::vector<std::string> lines;  // parts of the output, expected in this order
  std::string timeLimitMs = "";
};

class ServiceTest : public ::testing::Test {
 protected:
  // Starts the stand-in, points the trusted roots at it, and makes a session from config().
  void Start(const std::string& scenario);
  // Starts and logs in.
  void StartLoggedIn(const std::string& scenario);

  // A configuration for the running stand-in: its token and global URLs, the usual
  // credentials and `timings`.
  ClientConfig config() const;
  // Replaces the session with one made from `configuration`.
  void Reconnect(ClientConfig configuration);

  fakeapi::FakeApi& api() { return *api_; }
  Session& session() { return *session_; }
  // Requests recorded on a host, leaving out the login's own calls.
  std::vector<fakeapi::Recorded> dataRequests(const std::string& host = "");

  // Runs the driver program against the running stand-in.
  fakeapi::RunResult RunDriver(const std::vector<std::string>& args, const std::string& timeLimitMs = "",
                               const std::vector<std::pair<std::string, std::string>>& extraEnvironment = {});

  // Starts the stand-in with `tenants` and the case's faults, runs the driver, and checks its
  // exit status, the parts of its output in order, and that no secret or token is in it.
  void ExpectDriverRun(const std::string& tenants, const DriverCase& c,
                       const std::vector<std::pair<std::string, std::string>>& extraEnvironment = {});

  // What the sessions of later Start and config() calls run with (and the driver's waits
  // between attempts): a thousandth of the real waits, so that no test sleeps for seconds.
  ClientTimings timings = [] {
    ClientTimings t;
    t.callTimeLimit = std::chrono::seconds(20);
    t.retry.secondLasts = std::chrono::milliseconds(1);
    return t;
  }();

 private:
  std::unique_ptr<fakeapi::FakeApi> api_;
  std::unique_ptr<Session> session_;
};

}  // namespace sophos::testing
