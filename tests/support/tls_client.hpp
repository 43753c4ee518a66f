// TLS from the client's side, for tests of a protected metrics port: throw-away certificates
// made with openssl (make_tls_files.sh), a Python TLS client that reports what it saw
// (tls_probe.py), and web configuration files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The folder of the certificates and keys listed in make_tls_files.sh, made once for every
// test program of the build; empty, with the reason in `error`, when they cannot be made.
std::string tlsFilesDirectory(std::string& error);

// Writes `text` to `path` at once (a new file moved into place), as an operator's tools do.
void writeFileAtomically(const std::string& path, const std::string& text);

// A bcrypt hash of `password` at `cost`, made by htpasswd (apache2-utils); empty on failure.
std::string bcryptHash(const std::string& password, int cost);

struct ProbeOptions {
  std::string host = "127.0.0.1";
  std::string ca;    // trusted authority; empty: the server's certificate is not checked
  std::string cert;  // client certificate and key; empty: none sent
  std::string key;
  std::string min;  // "TLSv1_2"...; empty: the client's default
  std::string max;
  bool weakClient = false;  // the client itself would accept TLS 1.0 and 1.1
  std::optional<std::pair<std::string, std::string>> credentials;  // user, password
  std::vector<std::string> requests = {"GET /metrics"};            // "METHOD /path", on one connection
};

struct ProbeAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool sameConnection = false;  // still the connection of the handshake
};

struct ProbeResult {
  std::string handshake;  // "ok" or the client's error
  std::string version;    // "TLSv1.3"...
  std::string peerPem;    // the server's certificate
  std::vector<ProbeAnswer> answers;
  std::string error;   // what ended the conversation early, if anything
  std::string output;  // everything the client wrote, for failure messages
};

ProbeResult probeTls(int port, const ProbeOptions& options);

// The base64 body of a PEM text, without its armour and line breaks, to compare certificates.
std::string pemBody(const std::string& pem);

std::string readWholeFile(const std::string& path);

}  // namespace testsupport
