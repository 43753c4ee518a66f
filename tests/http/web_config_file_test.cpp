#include "internal/web_config_file.hpp"

#include <gtest/gtest.h>
#include <openssl/tls1.h>

namespace {

using http::ClientAuth;
using http::parseWebConfig;

constexpr const char* kHash = "$2y$04$Ri/dM1yxyuAaCRDKqqScpOsWoRm4Zs8keXC9bUyfA/l2MJRk7GJKW";

TEST(WebConfigFile, AnEmptyFileOrEmptySectionsTurnNothingOn) {
  for (const char* text :
       {"", "# nothing yet\n", "tls_server_config:\nhttp_server_config:\nbasic_auth_users:\n",
        "tls_server_config: {}\nbasic_auth_users: {}\nhttp_server_config: {headers: {}}\n"}) {
    http::ParsedWebConfig parsed = parseWebConfig(text, "/etc/exporter");
    EXPECT_EQ(parsed.error, "") << text;
    EXPECT_FALSE(parsed.config.tlsEnabled) << text;
    EXPECT_TRUE(parsed.config.users.empty()) << text;
    EXPECT_TRUE(parsed.config.headers.empty()) << text;
  }
}

TEST(WebConfigFile, ReadsEveryImplementedKey) {
  http::ParsedWebConfig parsed = parseWebConfig(std::string(R"(
tls_server_config:
  cert_file: server.pem
  key_file: /keys/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ../ca/clients.pem
  min_version: TLS13
  max_version: TLS13
  prefer_server_cipher_suites: false
  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]
  curve_preferences: [X25519, CurveP256]
http_server_config:
  http2: false
  headers:
    Strict-Transport-Security: max-age=31536000
    X-Frame-Options: deny
    Content-Security-Policy: ""
basic_auth_users:
  alice: )") + kHash + R"(
  "bob smith": '$2b$04$kNrxGdb6Oz3AEPsLQdDXA.VcZlNF1pTL3MxhjylcSVwnNzIXN3Oau'
)",
                                                "/etc/exporter");
  ASSERT_EQ(parsed.error, "");
  const http::WebConfigFile& config = parsed.config;
  EXPECT_TRUE(config.tlsEnabled);
  // Relative names are taken from the configuration file's folder.
  EXPECT_EQ(config.tls.certificate.file, "/etc/exporter/server.pem");
  EXPECT_EQ(config.tls.key.file, "/keys/server.key");
  EXPECT_EQ(config.tls.clientCA.file, "/etc/exporter/../ca/clients.pem");
  EXPECT_EQ(config.tls.clientAuth, ClientAuth::RequireAndVerify);
  EXPECT_EQ(config.tls.minVersion, TLS1_3_VERSION);
  EXPECT_EQ(config.tls.maxVersion, TLS1_3_VERSION);
  EXPECT_FALSE(config.tls.preferServerCiphers);
  EXPECT_EQ(config.tls.cipherSuites, std::vector<std::string>{"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"});
  EXPECT_EQ(config.tls.curves, (std::vector<std::string>{"X25519", "CurveP256"}));
  // A blank header value leaves the header unset.
  EXPECT_EQ(config.headers, (http::HeaderList{{"Strict-Transport-Security", "max-age=31536000"},
                                              {"X-Frame-Options", "deny"}}));
  EXPECT_EQ(
      config.users,
      (http::HeaderList{{"alice", kHash},
                        {"bob smith", "$2b$04$kNrxGdb6Oz3AEPsLQdDXA.VcZlNF1pTL3MxhjylcSVwnNzIXN3Oau"}}));
}

TEST(WebConfigFile, DefaultsAreTls12To13WithoutClientCertificates) {
  http::ParsedWebConfig parsed =
      parseWebConfig("tls_server_config:\n  cert: inline certificate\n  key_file: k.pem\n", "");
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.config.tlsEnabled);
  EXPECT_EQ(parsed.config.tls.certificate.text, "inline certificate");
  EXPECT_EQ(parsed.config.tls.key.file, "k.pem");  // the file has no folder: the working one
  EXPECT_EQ(parsed.config.tls.clientAuth, ClientAuth::None);
  EXPECT_EQ(parsed.config.tls.minVersion, TLS1_2_VERSION);
  EXPECT_EQ(parsed.config.tls.maxVersion, TLS1_3_VERSION);
  EXPECT_TRUE(parsed.config.tls.preferServerCiphers);
}

TEST(WebConfigFile, EveryBcryptPrefixIsAccepted) {
  for (const char* hash : {"$2a$04$xMlY0MYAwd1srdWgWvBsrOZARwiImPeDjfJQ1yHrsCObR4PYEHhIi",
                           "$2b$04$kNrxGdb6Oz3AEPsLQdDXA.VcZlNF1pTL3MxhjylcSVwnNzIXN3Oau",
                           "$2y$31$Ri/dM1yxyuAaCRDKqqScpOsWoRm4Zs8keXC9bUyfA/l2MJRk7GJKW"}) {
    EXPECT_EQ(parseWebConfig(std::string("basic_auth_users:\n  u: '") + hash + "'\n", "").error, "") << hash;
  }
}

struct Refusal {
  const char* name;
  std::string text;
  std::string error;  // a part of the message
};

const std::string kTls = "tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n";

class WebConfigRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(WebConfigRefusal, NamesTheProblem) {
  http::ParsedWebConfig parsed = parseWebConfig(GetParam().text, "/etc/exporter");
  EXPECT_NE(parsed.error.find(GetParam().error), std::string::npos) << parsed.error;
  EXPECT_FALSE(parsed.config.tlsEnabled);
  EXPECT_TRUE(parsed.config.users.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebConfigRefusal,
    testing::Values(
        Refusal{"unknown_top_key", "tls_config:\n  cert_file: c\n", "unknown key tls_config (line 1)"},
        Refusal{"unknown_tls_key", kTls + "  cert_fil: c\n",
                "unknown key tls_server_config.cert_fil (line 4)"},
        Refusal{"unknown_http_key", "http_server_config:\n  header: {}\n",
                "unknown key http_server_config.header"},
        Refusal{"rate_limit", "rate_limit:\n  interval: 1s\n  burst: 5\n", "rate_limit is not supported"},
        Refusal{"allowed_sans", kTls + "  client_allowed_sans: [prometheus]\n",
                "tls_server_config.client_allowed_sans is not supported"},
        Refusal{"repeated_key", "basic_auth_users: {}\nbasic_auth_users: {}\n",
                "basic_auth_users is given twice"},
        Refusal{"repeated_user",
                std::string("basic_auth_users:\n  a: '") + kHash + "'\n  a: '" + kHash + "'\n",
                "basic_auth_users.a is given twice"},
        Refusal{"not_a_mapping", "- tls_server_config\n", "the file must be a mapping"},
        Refusal{"section_not_a_mapping", "tls_server_config: on\n", "tls_server_config must be a mapping"},
        Refusal{"broken_yaml", "tls_server_config: [\n", "not valid YAML"},
        Refusal{"certificate_without_key", "tls_server_config:\n  cert_file: c.pem\n",
                "has a certificate but no key_file"},
        Refusal{"key_without_certificate", "tls_server_config:\n  key_file: k.pem\n",
                "has a key_file but no cert_file"},
        Refusal{"tls_setting_without_tls",
                "tls_server_config:\n  client_auth_type: RequireAndVerifyClientCert\n",
                "has settings but no cert_file and key_file"},
        Refusal{"both_forms", kTls + "  cert: inline\n",
                "tls_server_config.cert and tls_server_config.cert_file"},
        Refusal{"verify_without_ca", kTls + "  client_auth_type: RequireAndVerifyClientCert\n",
                "RequireAndVerifyClientCert needs client_ca_file"},
        Refusal{"verify_if_given_without_ca", kTls + "  client_auth_type: VerifyClientCertIfGiven\n",
                "VerifyClientCertIfGiven needs client_ca_file"},
        Refusal{"ca_without_asking", kTls + "  client_ca_file: ca.pem\n", "client_auth_type is NoClientCert"},
        Refusal{"unknown_policy", kTls + "  client_auth_type: RequireClientCert\n",
                "client_auth_type RequireClientCert is not one of"},
        Refusal{"tls10", kTls + "  min_version: TLS10\n", "min_version TLS10 is not supported"},
        Refusal{"tls11", kTls + "  max_version: TLS11\n", "max_version TLS11 is not supported"},
        Refusal{"unknown_version", kTls + "  min_version: TLS1.3\n",
                "min_version TLS1.3 is not one of TLS12, TLS13"},
        Refusal{"versions_crossed", kTls + "  min_version: TLS13\n  max_version: TLS12\n",
                "min_version TLS13 is above max_version TLS12"},
        Refusal{"not_a_boolean", kTls + "  prefer_server_cipher_suites: maybe\n",
                "prefer_server_cipher_suites must be true or false"},
        Refusal{"not_a_list", kTls + "  cipher_suites: TLS_AES_128_GCM_SHA256\n",
                "cipher_suites must be a list of texts"},
        Refusal{"path_not_a_text", "tls_server_config:\n  cert_file: [a, b]\n  key_file: k\n",
                "tls_server_config.cert_file must be a text"},
        Refusal{"content_type", "http_server_config:\n  headers:\n    Content-Type: text/html\n",
                "http_server_config.headers.Content-Type is set by the exporter itself"},
        Refusal{"content_length_any_case", "http_server_config:\n  headers:\n    content-length: '5'\n",
                "headers.content-length is set by the exporter itself"},
        Refusal{"www_authenticate", "http_server_config:\n  headers:\n    WWW-Authenticate: Basic\n",
                "is set by the exporter itself"},
        Refusal{"date", "http_server_config:\n  headers:\n    Date: today\n",
                "is set by the exporter itself"},
        Refusal{"encodings", "http_server_config:\n  headers:\n    Transfer-Encoding: gzip\n",
                "is set by the exporter itself"},
        Refusal{"bad_header_name", "http_server_config:\n  headers:\n    'X Frame': deny\n",
                "\"X Frame\" is not a valid header name"},
        Refusal{"header_line_break",
                "http_server_config:\n  headers:\n    X-Evil: \"a\\r\\nSet-Cookie: b\"\n",
                "X-Evil holds a control character"},
        Refusal{"header_twice", "http_server_config:\n  headers:\n    X-A: a\n    x-a: b\n",
                "is given twice"},
        Refusal{"http2_not_boolean", "http_server_config:\n  http2: sometimes\n",
                "http2 must be true or false"},
        Refusal{"plain_password", "basic_auth_users:\n  alice: hunter2\n",
                "basic_auth_users.alice is not a bcrypt hash"},
        Refusal{"md5_crypt", "basic_auth_users:\n  alice: '$1$abc$0123456789012345678901'\n",
                "is not a bcrypt hash"},
        Refusal{"bcrypt_2x",
                "basic_auth_users:\n  a: '$2x$04$Ri/dM1yxyuAaCRDKqqScpOsWoRm4Zs8keXC9bUyfA/l2MJRk7GJKW'\n",
                "is not a bcrypt hash"},
        Refusal{"cost_too_low",
                "basic_auth_users:\n  a: '$2y$03$Ri/dM1yxyuAaCRDKqqScpOsWoRm4Zs8keXC9bUyfA/l2MJRk7GJKW'\n",
                "is not a bcrypt hash"},
        Refusal{"hash_cut_short",
                "basic_auth_users:\n  a: '$2y$04$Ri/dM1yxyuAaCRDKqqScpOsWoRm4Zs8keXC9bUyfA/l2MJRk7GJK'\n",
                "is not a bcrypt hash"},
        Refusal{"user_with_colon", std::string("basic_auth_users:\n  'a:b': '") + kHash + "'\n",
                "holds a colon"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(WebConfigFile, ARefusedHashIsNotRepeatedInTheMessage) {
  http::ParsedWebConfig parsed = parseWebConfig("basic_auth_users:\n  alice: my-old-password\n", "");
  EXPECT_NE(parsed.error, "");
  EXPECT_EQ(parsed.error.find("my-old-password"), std::string::npos) << parsed.error;
}

}  // namespace
