/*
 * Runs outside programs and turns what they print into values that tests can compare. The
 * certificate script, htpasswd and the Python TLS client all go through one helper, which waits
 * for the command and hands back its success flag and both output streams. A probe builds the
 * client's command line from its options, then reads the JSON report on standard output into a
 * result. The file and PEM helpers stand apart from this and start no process.
 */
#include "tls_client.hpp"

#include <simdjson.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "process.hpp"

extern char** environ;

namespace testsupport {
namespace {

std::vector<std::string> wholeEnvironment() {
  std::vector<std::string> entries;
  // `environ` has no count; a null pointer marks its end.
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

struct Finished {
  bool exitedWell = false;
  std::string out;
  std::string err;
};

// Callers need only one check: a command that can't start, outlasts the wait, doesn't exit
// normally or returns a nonzero code leaves `exitedWell` false.
Finished run(const std::vector<std::string>& command) {
  ProcessOptions options;
  // `env` finds the command's first word through PATH, which is why the whole environment is
  // passed on.
  options.program = "/usr/bin/env";
  options.arguments = command;
  options.environment = wholeEnvironment();
  std::string error;
  std::unique_ptr<Process> process = Process::start(options, error);
  // The start error takes the place of stderr, so it reaches the callers' failure messages.
  if (!process) return {false, "", error};
  std::optional<ExitStatus> status = process->waitForExit(60s);
  return {status && status->exited && status->code == 0, process->stdoutText(), process->stderrText()};
}

// A missing key and a value that is not a string both read as empty. The copy matters, since the
// view points into the parser's memory.
std::string text(simdjson::dom::element element, const char* key) {
  std::string_view value;
  if (element[key].get(value) != simdjson::SUCCESS) return "";
  return std::string(value);
}

}  // namespace

std::string tlsFilesDirectory(std::string& error) {
  Finished made = run({"bash", MAKE_TLS_FILES_SCRIPT, TLS_FILES_DIR});
  if (made.exitedWell) return TLS_FILES_DIR;
  error = "make_tls_files.sh failed: " + made.out + made.err;
  return "";
}

void writeFileAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename.
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
  std::rename(temporary.c_str(), path.c_str());
}

std::string bcryptHash(const std::string& password, int cost) {
  Finished made = run({"htpasswd", "-nbBC", std::to_string(cost), "user", password});
  size_t colon = made.out.find(':');
  if (!made.exitedWell || colon == std::string::npos) return "";
  // Keeps what follows the user name: "user:HASH" and its line ends become "HASH".
  std::string hash = made.out.substr(colon + 1);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash;
}

ProbeResult probeTls(int port, const ProbeOptions& options) {
  std::vector<std::string> command = {"python3", TLS_PROBE_SCRIPT, "--port", std::to_string(port),
                                      "--host",  options.host};
  // An empty option adds neither flag nor value, which leaves the choice to the client.
  auto add = [&](const char* flag, const std::string& value) {
    if (!value.empty()) command.insert(command.end(), {flag, value});
  };
  add("--ca", options.ca);
  add("--cert", options.cert);
  add("--key", options.key);
  add("--min", options.min);
  add("--max", options.max);
  if (options.weakClient) command.push_back("--weak-client");
  if (options.credentials) {
    command.insert(command.end(),
                   {"--user", options.credentials->first, "--password", options.credentials->second});
  }
  for (const std::string& request : options.requests) command.insert(command.end(), {"--request", request});

  Finished finished = run(command);
  ProbeResult result;
  result.output = finished.out + finished.err;
  simdjson::dom::parser parser;
  simdjson::dom::element report;
  // Only stdout is parsed, so warnings on stderr can't spoil the JSON. On failure `handshake`
  // holds the message and never "ok".
  if (!finished.exitedWell || parser.parse(finished.out).get(report) != simdjson::SUCCESS) {
    result.handshake = "the client failed: " + result.output;
    return result;
  }
  result.handshake = text(report, "handshake");
  result.version = text(report, "version");
  result.peerPem = text(report, "peer_pem");
  result.error = text(report, "error");
  simdjson::dom::array answers;
  if (report["answers"].get(answers) == simdjson::SUCCESS) {
    for (simdjson::dom::element item : answers) {
      ProbeAnswer answer;
      // simdjson reads integers as 64-bit; a missing status leaves the answer's 0.
      int64_t status = 0;
      if (item["status"].get(status) == simdjson::SUCCESS) answer.status = static_cast<int>(status);
      answer.body = text(item, "body");
      bool same = false;
      if (item["same_connection"].get(same) == simdjson::SUCCESS) answer.sameConnection = same;
      simdjson::dom::object headers;
      if (item["headers"].get(headers) == simdjson::SUCCESS) {
        for (auto field : headers) {
          std::string_view value;
          if (field.value.get(value) == simdjson::SUCCESS)
            answer.headers[std::string(field.key)] = std::string(value);
        }
      }
      result.answers.push_back(std::move(answer));
    }
  }
  return result;
}

std::string pemBody(const std::string& pem) {
  std::istringstream lines(pem);
  std::string line, body;
  while (std::getline(lines, line)) {
    // `rfind` from position 0 matches only at the start of the line.
    if (line.rfind("-----", 0) == 0) continue;
    for (char c : line) {
      // `getline` removes only the line feed, so "AB\r\nCD\r\n" gives "ABCD", just as with plain
      // line feeds.
      if (c != '\r' && c != ' ') body += c;
    }
  }
  return body;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace testsupport
