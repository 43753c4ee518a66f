/*
 * Starts a Python HTTPS service for a test, tells the test where it listens, and reads back what
 * it received. The constructor writes the scenario to a temporary directory, forks the service and
 * waits for its ready file, which maps host names to ports. Afterwards the service reports through
 * a record file that records() parses afresh on each call; requests() and connections() filter
 * that result. The pipe to the child's standard input controls its lifetime: the destructor closes
 * it to end the service. RunProgram is separate, running one command and collecting its output and
 * exit code.
 */
#include "fake_api.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <simdjson.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fakeapi {
namespace {

// A missing file and an empty one both give an empty string; callers use that as "not there yet".
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // above 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Returns an empty string on failure. An empty TMPDIR is treated like an unset one.
std::string makeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fake-api-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return {};
  return buffer.data();
}

}  // namespace

// Names match in any letter case, and the first match wins when a header was sent more than once.
std::optional<std::string> Recorded::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string Recorded::headerNameAsSent(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return key;
  }
  return {};
}

std::string CertificateDirectory() {
  // The static initializer runs the script once per process, even with several threads calling.
  // The script's exit code is not looked at here; the FakeApi constructor finds out by reading
  // ca.pem.
  static const std::string dir = [] {
    std::string target = FAKE_API_CERTS_DIR;
    RunProgram({"/bin/bash", FAKE_API_CERTS_SCRIPT, target});
    return target;
  }();
  return dir;
}

// Each failure checked here stores a message in startError_ and returns early, leaving ports_
// empty, so port() then gives 0.
FakeApi::FakeApi(const std::string& scenarioJson) {
  dir_ = makeTemporaryDirectory();
  if (dir_.empty()) {
    startError_ = "could not make a temporary directory";
    return;
  }
  const std::string certs = CertificateDirectory();
  if (readFile(certs + "/ca.pem").empty()) {
    startError_ = "the test certificates could not be made in " + certs;
    return;
  }
  const std::string scenarioPath = dir_ + "/scenario.json";
  std::ofstream(scenarioPath) << scenarioJson;

  int fds[2];
  // Close-on-exec keeps the write end out of the new program. If the service held a copy, it would
  // never see the end of its own standard input. The dup2 in the child makes a descriptor without
  // that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    startError_ = "pipe failed";
    return;
  }
  std::vector<std::string> args = {
      "python3", FAKE_API_SERVER, "--scenario",         scenarioPath, "--certs",
      certs,     "--ready",       dir_ + "/ready.json", "--record",   dir_ + "/record.jsonl"};
  // Everything the child needs is made before the fork: the test may run other threads.
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which must not change until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[0], STDIN_FILENO);
    execvp("python3", argv.data());
    // _exit skips the exit handlers and stream buffers copied from the parent. 127 is the shell's
    // code for a command that was not found.
    _exit(127);
  }
  close(fds[0]);
  stdinPipe_ = fds[1];
  if (pid_ < 0) {
    startError_ = "fork failed";
    return;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string ready;
  while (std::chrono::steady_clock::now() < deadline) {
    ready = readFile(dir_ + "/ready.json");
    if (!ready.empty()) break;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so its number may be reused; -1 stops the destructor from
      // waiting for it or killing it.
      pid_ = -1;
      startError_ = "the stand-in service ended before it was ready";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ready.empty()) {
    startError_ = "the stand-in service did not get ready in time";
    return;
  }
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(ready).get(doc) != simdjson::SUCCESS) {
    startError_ = "unreadable ready file: " + ready;
    return;
  }
  simdjson::dom::object hosts;
  if (doc["hosts"].get(hosts) != simdjson::SUCCESS) {
    startError_ = "ready file without hosts";
    return;
  }
  for (auto [key, value] : hosts) ports_[std::string(key)] = static_cast<int>(int64_t(value));
}

FakeApi::~FakeApi() {
  if (stdinPipe_ >= 0) close(stdinPipe_);
  if (pid_ > 0) {
    // Closing its standard input ends it; make sure of it after a grace period.
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) return;
      // A hundred rounds of 20 ms give the service about two seconds before the kill.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait ends, and it keeps the child from staying a zombie.
    waitpid(pid_, nullptr, 0);
  }
}

std::string FakeApi::hostURL(const std::string& host) const {
  return "https://127.0.0.1:" + std::to_string(port(host));
}
std::string FakeApi::tokenURL() const { return hostURL("identity") + "/api/v2/oauth2/token"; }
std::string FakeApi::globalURL() const { return hostURL("global"); }
int FakeApi::port(const std::string& host) const {
  auto it = ports_.find(host);
  // An unknown host gives 0, which also ends up in hostURL, since nothing there checks for it.
  return it == ports_.end() ? 0 : it->second;
}
std::string FakeApi::caFile() const { return CertificateDirectory() + "/ca.pem"; }

std::vector<Recorded> FakeApi::records() const {
  std::vector<Recorded> out;
  std::istringstream lines(readFile(dir_ + "/record.jsonl"));
  simdjson::dom::parser parser;
  for (std::string line; std::getline(lines, line);) {
    simdjson::dom::element doc;
    // A line that is not whole JSON is passed over, such as one read while it is still being
    // written.
    if (parser.parse(line).get(doc) != simdjson::SUCCESS) continue;
    Recorded r;
    std::string_view text;
    // Each field is optional: a missing key or one of another type leaves the member as it was
    // constructed. The view points into the parser's memory, which the next parse reuses.
    if (doc["event"].get(text) == simdjson::SUCCESS) r.event = text;
    if (doc["host"].get(text) == simdjson::SUCCESS) r.host = text;
    if (doc["method"].get(text) == simdjson::SUCCESS) r.method = text;
    if (doc["path"].get(text) == simdjson::SUCCESS) r.path = text;
    if (doc["body"].get(text) == simdjson::SUCCESS) r.body = text;
    int64_t number = 0;
    if (doc["conn"].get(number) == simdjson::SUCCESS) r.conn = static_cast<long>(number);
    if (doc["window"].get(number) == simdjson::SUCCESS) r.window = static_cast<long>(number);
    if (doc["retry_after"].get(number) == simdjson::SUCCESS) r.retryAfter = static_cast<long>(number);
    double time = 0;
    if (doc["time"].get(time) == simdjson::SUCCESS) r.time = time;
    simdjson::dom::array headers;
    if (doc["headers"].get(headers) == simdjson::SUCCESS) {
      for (simdjson::dom::element pair : headers) {
        std::string_view name, value;
        if (pair.at(0).get(name) == simdjson::SUCCESS && pair.at(1).get(value) == simdjson::SUCCESS) {
          // Pairs keep their order and repeats, and the name keeps its spelling, which
          // headerNameAsSent relies on.
          r.headers.emplace_back(std::string(name), std::string(value));
        }
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// An empty host selects the requests of every host.
std::vector<Recorded> FakeApi::requests(const std::string& host) const {
  std::vector<Recorded> out;
  for (auto& r : records()) {
    if (r.event == "request" && (host.empty() || r.host == host)) out.push_back(std::move(r));
  }
  return out;
}

// A host without connections has no entry at all, not an entry of zero.
std::map<std::string, int> FakeApi::connections() const {
  std::map<std::string, int> out;
  for (const auto& r : records()) {
    if (r.event == "connect") ++out[r.host];
  }
  return out;
}

RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& extraEnvironment,
                     int timeoutSeconds) {
  RunResult result;
  // Everything the child needs is made before the fork: the test may run other threads.
  std::vector<std::string> argStrings = argv;
  std::vector<char*> args;
  for (auto& a : argStrings) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // Comparing with the equals sign included stops HOME from also removing HOME_DIR. Dropping the
    // inherited entry leaves one definition per replaced name.
    for (const auto& [name, value] : extraEnvironment) replaced |= entry.starts_with(name + "=");
    if (!replaced) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : extraEnvironment) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken only after envStrings is complete, because growing the vector can move
  // the strings.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    // Both streams share one pipe, so output holds them mixed in the order they were written.
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    // The program is looked up in the PATH of the calling process, not in the one passed through
    // envp.
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // While the parent kept its own write end open, read would never report the end of output.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buffer[4096];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // After a timeout the output gathered so far is kept, and death by signal makes the exit
      // code -1.
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // Timeouts and interrupted calls both go back to the top, where the remaining time is worked
    // out again.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(out[0], buffer, sizeof buffer);
    // Zero means every holder of the write end has closed it. A background process started by the
    // command can keep it open until the deadline.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace fakeapi
