// What a web configuration file says, read from its YAML text (internal to the server).
//
// The file has three optional sections: tls_server_config (the certificate and key that turn
// TLS on, which client certificates to ask for, the TLS versions), http_server_config
// (headers added to every answer) and basic_auth_users (user name to bcrypt hash). Every key
// is checked: an unknown one, one given twice, or one this server does not implement is an
// error that names it, so that no security setting is ever silently ignored.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

enum class ClientAuth {
  None,              // NoClientCert
  Request,           // RequestClientCert: asked for, neither required nor verified
  RequireAny,        // RequireAnyClientCert: required, not verified
  VerifyIfGiven,     // VerifyClientCertIfGiven: verified when sent
  RequireAndVerify,  // RequireAndVerifyClientCert
};

// Whether the policy checks client certificates against a certificate authority.
bool verifies(ClientAuth policy);

// Where a PEM text comes from: a file (a path made absolute against the configuration file's
// folder) or the configuration file itself. Both empty when not given.
struct PemSource {
  std::string file;
  std::string text;
  bool given() const { return !file.empty() || !text.empty(); }
};

struct TlsSettings {
  PemSource certificate;
  PemSource key;
  PemSource clientCA;
  ClientAuth clientAuth = ClientAuth::None;
  int minVersion = 0;  // an OpenSSL protocol version number (TLS1_2_VERSION...)
  int maxVersion = 0;
  bool preferServerCiphers = true;
  std::vector<std::string> cipherSuites;  // IANA names, for TLS 1.2; empty: OpenSSL's default
  std::vector<std::string> curves;        // CurveP256, CurveP384, CurveP521, X25519
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct WebConfigFile {
  bool tlsEnabled = false;  // a certificate and a key are given
  TlsSettings tls;
  HeaderList headers;  // added to every answer
  HeaderList users;    // user name to bcrypt hash, in the file's order
};

struct ParsedWebConfig {
  WebConfigFile config;
  std::string error;  // empty on success; otherwise what is wrong, naming the key
};

// Reads the YAML text of a web configuration file. Relative file names in it are taken
// against `directory`, the folder of the file. An empty text is a valid, empty configuration.
ParsedWebConfig parseWebConfig(std::string_view text, const std::string& directory);

// The header names a configuration may not set, because the server sets them itself.
bool isReservedHeader(std::string_view name);

}  // namespace http
