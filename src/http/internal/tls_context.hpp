// The OpenSSL server context for a TLS port (internal to the server).
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "internal/web_config_file.hpp"

namespace http {

// The PEM texts of a TLS configuration, read from wherever the configuration names them.
struct TlsPems {
  std::string certificate;  // the server's certificate, then any intermediates
  std::string key;
  std::string clientCA;  // empty when none is given
};

struct TlsContext {
  std::shared_ptr<boost::asio::ssl::context> context;  // null on failure
  std::string error;                                   // what is wrong, naming the key and file
};

// Builds the context: certificate chain and key (which must belong together), the TLS
// versions, the client-certificate policy with its certificate authority, ciphers and curves.
// An encrypted key is refused rather than prompting for its passphrase.
TlsContext makeTlsContext(const TlsSettings& settings, const TlsPems& pems);

// How a PEM item is named in messages: "tls_server_config.cert_file /etc/x/server.pem", or
// "tls_server_config.cert" for inline text.
std::string describePem(const PemSource& source, const std::string& fileKey, const std::string& inlineKey);

}  // namespace http
