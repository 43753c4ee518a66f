#include "internal/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <system_error>

namespace http {
namespace {

namespace ssl = boost::asio::ssl;

// Asked for when a key is encrypted: there is no one to type a passphrase, so reading fails.
int noPassphrase(char*, int, int, void*) { return 0; }

// RequestClientCert and RequireAnyClientCert take whatever certificate the client sends.
int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

std::string lastOpenSSLError() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "OpenSSL error " + std::to_string(code);
}

std::string reasonOf(const boost::system::error_code& ec) {
  ERR_clear_error();
  return ec.message();
}

// Adds every certificate of a PEM text to the context's trust store and to the names sent
// with the request for a client certificate.
std::string loadClientCA(SSL_CTX* native, const std::string& pem, const std::string& what) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) return what + ": out of memory";
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  int count = 0;
  ERR_clear_error();
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    std::unique_ptr<X509, decltype(&X509_free)> owned(certificate, &X509_free);
    if (X509_STORE_add_cert(store, certificate) != 1 || SSL_CTX_add_client_CA(native, certificate) != 1) {
      return what + ": cannot use a certificate: " + lastOpenSSLError();
    }
    ++count;
  }
  unsigned long last = ERR_peek_last_error();
  // Running out of certificates shows as "no start line"; anything else is a broken one.
  if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
    return what + ": not a PEM certificate: " + lastOpenSSLError();
  }
  ERR_clear_error();
  if (count == 0) return what + ": no PEM certificate in it";
  return "";
}

// OpenSSL's names for the IANA cipher suite names of a list, for TLS 1.2 and below. TLS 1.3
// suites are named by the format too but are not configurable; they stay enabled.
std::string cipherList(const std::vector<std::string>& names, std::string& error) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> probe(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!probe || SSL_CTX_set_cipher_list(probe.get(), "ALL") != 1) {
    error = "tls_server_config.cipher_suites: cannot list OpenSSL's ciphers";
    return "";
  }
  std::map<std::string, const SSL_CIPHER*> byStandardName;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(probe.get());
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    if (const char* name = SSL_CIPHER_standard_name(cipher)) byStandardName[name] = cipher;
  }
  std::string list;
  for (const std::string& name : names) {
    auto found = byStandardName.find(name);
    // The CHACHA20_POLY1305 suites are also known without their "_SHA256".
    if (found == byStandardName.end()) found = byStandardName.find(name + "_SHA256");
    if (found == byStandardName.end()) {
      error =
          "tls_server_config.cipher_suites: " + name + " is not a cipher suite this system's OpenSSL offers";
      return "";
    }
    if (std::string_view(SSL_CIPHER_get_version(found->second)) == "TLSv1.3") continue;
    if (!list.empty()) list += ':';
    list += SSL_CIPHER_get_name(found->second);
  }
  return list;
}

std::string groupList(const std::vector<std::string>& curves, std::string& error) {
  static const std::map<std::string, std::string> kGroups = {
      {"CurveP256", "P-256"}, {"CurveP384", "P-384"}, {"CurveP521", "P-521"}, {"X25519", "X25519"}};
  std::string list;
  for (const std::string& curve : curves) {
    auto found = kGroups.find(curve);
    if (found == kGroups.end()) {
      error = "tls_server_config.curve_preferences: " + curve +
              " is not one of CurveP256, CurveP384, CurveP521, X25519";
      return "";
    }
    if (!list.empty()) list += ':';
    list += found->second;
  }
  return list;
}

int verifyMode(ClientAuth policy) {
  switch (policy) {
    case ClientAuth::None:
      return SSL_VERIFY_NONE;
    case ClientAuth::Request:
    case ClientAuth::VerifyIfGiven:
      return SSL_VERIFY_PEER;
    case ClientAuth::RequireAny:
    case ClientAuth::RequireAndVerify:
      return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }
  return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
}

TlsContext failed(std::string error) {
  ERR_clear_error();
  return {nullptr, std::move(error)};
}

}  // namespace

std::string describePem(const PemSource& source, const std::string& fileKey, const std::string& inlineKey) {
  if (!source.file.empty()) return "tls_server_config." + fileKey + " " + source.file;
  return "tls_server_config." + inlineKey;
}

namespace {

// The certificate chain and its private key; an error names the setting at fault.
std::string useKeyPair(ssl::context& context, const TlsSettings& settings, const TlsPems& pems) {
  const std::string certificateName = describePem(settings.certificate, "cert_file", "cert");
  const std::string keyName = describePem(settings.key, "key_file", "key");
  boost::system::error_code ec;
  context.use_certificate_chain(boost::asio::buffer(pems.certificate), ec);
  if (ec) return certificateName + ": cannot read the certificate: " + reasonOf(ec);
  if (pems.key.find("ENCRYPTED") != std::string::npos) {
    return keyName + " is encrypted; a key with a passphrase is not supported";
  }
  context.use_private_key(boost::asio::buffer(pems.key), ssl::context::pem, ec);
  if (ec && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) {
    return keyName + " does not belong to the certificate of " + certificateName;
  }
  if (ec) return keyName + ": cannot read the private key: " + reasonOf(ec);
  if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
    return keyName + " does not belong to the certificate of " + certificateName + ": " + lastOpenSSLError();
  }
  return "";
}

// The TLS versions, the options, the cipher suites and the curves.
std::string useProtocols(SSL_CTX* native, const TlsSettings& settings) {
  if (SSL_CTX_set_min_proto_version(native, settings.minVersion) != 1 ||
      SSL_CTX_set_max_proto_version(native, settings.maxVersion) != 1) {
    return "tls_server_config: cannot set the TLS versions: " + lastOpenSSLError();
  }
  // Renegotiation started by a client costs the server a handshake each time, for nothing.
  long options = SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION;
  if (settings.preferServerCiphers) options |= SSL_OP_CIPHER_SERVER_PREFERENCE;
  SSL_CTX_set_options(native, options);

  std::string error;
  if (!settings.cipherSuites.empty()) {
    std::string list = cipherList(settings.cipherSuites, error);
    if (!error.empty()) return error;
    if (list.empty() && settings.minVersion < TLS1_3_VERSION) {
      return "tls_server_config.cipher_suites names no suite for TLS 1.2; add one or set min_version TLS13";
    }
    if (!list.empty() && SSL_CTX_set_cipher_list(native, list.c_str()) != 1) {
      return "tls_server_config.cipher_suites: " + lastOpenSSLError();
    }
  }
  if (!settings.curves.empty()) {
    std::string list = groupList(settings.curves, error);
    if (!error.empty()) return error;
    if (SSL_CTX_set1_groups_list(native, list.c_str()) != 1) {
      return "tls_server_config.curve_preferences: " + lastOpenSSLError();
    }
  }
  return "";
}

// Which client certificates are asked for, and against which authorities they are checked.
std::string useClientVerification(SSL_CTX* native, const TlsSettings& settings, const TlsPems& pems) {
  if (!pems.clientCA.empty()) {
    std::string error =
        loadClientCA(native, pems.clientCA, describePem(settings.clientCA, "client_ca_file", "client_ca"));
    if (!error.empty()) return error;
  }
  const bool checksCertificates = verifies(settings.clientAuth);
  SSL_CTX_set_verify(native, verifyMode(settings.clientAuth),
                     checksCertificates ? nullptr : acceptAnyCertificate);
  // A session resumed with a verified client certificate needs to know which context
  // verified it.
  static constexpr unsigned char kSessionContext[] = "estate-exporter";
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
  return "";
}

}  // namespace

TlsContext makeTlsContext(const TlsSettings& settings, const TlsPems& pems) {
  std::shared_ptr<ssl::context> context;
  try {
    context = std::make_shared<ssl::context>(ssl::context::tls_server);
  } catch (const std::system_error& e) {
    return failed(std::string("cannot make a TLS context: ") + e.what());
  }
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_default_passwd_cb(native, noPassphrase);
  if (std::string error = useKeyPair(*context, settings, pems); !error.empty()) return failed(error);
  if (std::string error = useProtocols(native, settings); !error.empty()) return failed(error);
  if (std::string error = useClientVerification(native, settings, pems); !error.empty()) return failed(error);
  ERR_clear_error();
  return {std::move(context), ""};
}

}  // namespace http
