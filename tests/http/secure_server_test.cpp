// The port as a web configuration file protects it, seen by real clients: a Python TLS
// client for TLS versions, server and client certificates, passwords and keep-alive; raw
// sockets for plain HTTP on the TLS port and for clients that break the handshake.
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <thread>

#include "http/web_config.hpp"
#include "internal/protection.hpp"
#include "secure_test_support.hpp"
#include "support/raw_http.hpp"

namespace securetest {
namespace {

using testsupport::ProbeOptions;
using testsupport::ProbeResult;
using testsupport::RawConnection;

std::string describe(const ProbeResult& result) { return result.output; }

bool servedPage(const ProbeResult& result) {
  return result.handshake == "ok" && result.answers.size() == 1 && result.answers[0].status == 200 &&
         result.answers[0].body == "page";
}

struct VersionCase {
  const char* name;
  std::string serverSettings;  // extra tls_server_config lines
  ProbeOptions client;
  const char* version;  // negotiated; empty when the server must refuse
};

ProbeOptions clientVersions(const char* min, const char* max, bool weak = false) {
  ProbeOptions options;
  options.min = min;
  options.max = max;
  options.weakClient = weak;
  return options;
}

class TlsVersions : public SecureServerTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(TlsVersions, AreNegotiatedWithinTheConfiguredRange) {
  const VersionCase& c = GetParam();
  start(tlsSection(c.serverSettings));
  ProbeResult result = probe(c.client);
  if (std::string(c.version).empty()) {
    EXPECT_NE(result.handshake, "ok") << describe(result);
    EXPECT_EQ(pages(), 0);
  } else {
    EXPECT_TRUE(servedPage(result)) << describe(result);
    EXPECT_EQ(result.version, c.version);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVersions,
    testing::Values(
        VersionCase{"default_prefers_13", "", {}, "TLSv1.3"},
        VersionCase{"default_takes_12", "", clientVersions("", "TLSv1_2"), "TLSv1.2"},
        // The client would speak TLS 1.1 or 1.0; the server must not.
        VersionCase{"default_refuses_11", "", clientVersions("TLSv1_1", "TLSv1_1", true), ""},
        VersionCase{"default_refuses_10", "", clientVersions("TLSv1", "TLSv1", true), ""},
        VersionCase{"min_13_refuses_12", "  min_version: TLS13\n", clientVersions("", "TLSv1_2"), ""},
        VersionCase{"max_12_refuses_13", "  max_version: TLS12\n", clientVersions("TLSv1_3", ""), ""},
        VersionCase{"max_12_settles_on_12", "  max_version: TLS12\n", {}, "TLSv1.2"},
        VersionCase{"cipher_suites_for_12",
                    "  max_version: TLS12\n  cipher_suites: [TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305]\n"
                    "  curve_preferences: [X25519]\n",
                    {},
                    "TLSv1.2"}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

using TlsServerCertificate = SecureServerTest;

TEST_F(TlsServerCertificate, IsTrustedThroughItsAuthorityOnly) {
  start(tlsSection());
  ProbeOptions trusting;
  trusting.ca = tlsFile("ca.pem");
  ProbeResult result = probe(trusting);
  EXPECT_TRUE(servedPage(result)) << describe(result);
  EXPECT_EQ(testsupport::pemBody(result.peerPem),
            testsupport::pemBody(testsupport::readWholeFile(tlsFile("server.pem"))));

  ProbeOptions wrongAuthority;
  wrongAuthority.ca = tlsFile("other-ca.pem");
  result = probe(wrongAuthority);
  EXPECT_NE(result.handshake.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << describe(result);
  EXPECT_EQ(pages(), 1);
}

enum class ClientCert { None, Trusted, Stranger };

struct ClientCertCase {
  const char* name;
  const char* policy;
  bool withAuthority;  // client_ca_file ca.pem
  ClientCert sent;
  bool served;
};

class ClientCertificates : public SecureServerTest, public testing::WithParamInterface<ClientCertCase> {};

TEST_P(ClientCertificates, AreAskedForAndCheckedAsThePolicySays) {
  const ClientCertCase& c = GetParam();
  std::string settings = std::string("  client_auth_type: ") + c.policy + "\n";
  if (c.withAuthority) settings += "  client_ca_file: " + tlsFile("ca.pem") + "\n";
  start(tlsSection(settings));
  ProbeOptions client;
  client.ca = tlsFile("ca.pem");
  if (c.sent == ClientCert::Trusted) {
    client.cert = tlsFile("client.pem");
    client.key = tlsFile("client.key");
  } else if (c.sent == ClientCert::Stranger) {
    client.cert = tlsFile("stranger.pem");
    client.key = tlsFile("stranger.key");
  }
  ProbeResult result = probe(client);
  EXPECT_EQ(servedPage(result), c.served) << describe(result);
  EXPECT_EQ(pages(), c.served ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientCertificates,
    testing::Values(
        ClientCertCase{"verify_trusted", "RequireAndVerifyClientCert", true, ClientCert::Trusted, true},
        ClientCertCase{"verify_missing", "RequireAndVerifyClientCert", true, ClientCert::None, false},
        ClientCertCase{"verify_stranger", "RequireAndVerifyClientCert", true, ClientCert::Stranger, false},
        ClientCertCase{"if_given_trusted", "VerifyClientCertIfGiven", true, ClientCert::Trusted, true},
        ClientCertCase{"if_given_missing", "VerifyClientCertIfGiven", true, ClientCert::None, true},
        ClientCertCase{"if_given_stranger", "VerifyClientCertIfGiven", true, ClientCert::Stranger, false},
        ClientCertCase{"any_stranger", "RequireAnyClientCert", false, ClientCert::Stranger, true},
        ClientCertCase{"any_missing", "RequireAnyClientCert", false, ClientCert::None, false},
        ClientCertCase{"request_missing", "RequestClientCert", false, ClientCert::None, true},
        ClientCertCase{"request_stranger", "RequestClientCert", true, ClientCert::Stranger, true},
        ClientCertCase{"none_trusted", "NoClientCert", false, ClientCert::Trusted, true}),
    [](const testing::TestParamInfo<ClientCertCase>& info) { return std::string(info.param.name); });

using BasicAuthOverTls = SecureServerTest;

TEST_F(BasicAuthOverTls, EveryPathNeedsAListedUserAndNoHandlerSeesTheOthers) {
  start(tlsSection() + aliceSection());
  ProbeOptions anonymous;
  anonymous.requests = {"GET /metrics", "GET /", "GET /debug", "POST /nope", "HEAD /metrics"};
  ProbeResult result = probe(anonymous);
  ASSERT_EQ(result.answers.size(), 5u) << describe(result);
  for (const testsupport::ProbeAnswer& answer : result.answers) {
    EXPECT_EQ(answer.status, 401) << describe(result);
    EXPECT_EQ(answer.headers.at("www-authenticate"), "Basic");
    EXPECT_TRUE(answer.sameConnection) << "a 401 keeps the connection";
  }
  EXPECT_EQ(result.answers[0].body, "Unauthorized\n");

  for (auto credentials : {std::pair<std::string, std::string>{"alice", "wrong"},
                           {"mallory", "correct horse"},
                           {"alice", ""},
                           {"", "correct horse"}}) {
    ProbeOptions wrong;
    wrong.credentials = credentials;
    result = probe(wrong);
    ASSERT_EQ(result.answers.size(), 1u) << describe(result);
    EXPECT_EQ(result.answers[0].status, 401) << credentials.first << ":" << credentials.second;
  }
  EXPECT_EQ(pages(), 0);

  ProbeOptions alice;
  alice.credentials = {"alice", "correct horse"};
  alice.requests = {"GET /metrics", "GET /", "GET /debug", "GET /nope"};
  result = probe(alice);
  ASSERT_EQ(result.answers.size(), 4u) << describe(result);
  EXPECT_EQ(result.answers[0].body, "page");
  EXPECT_EQ(result.answers[1].status, 308);
  EXPECT_EQ(result.answers[2].status, 200);
  EXPECT_EQ(result.answers[3].status, 404);
  EXPECT_EQ(pages(), 1);
}

using TlsTrustStore = SecureServerTest;

TEST_F(TlsTrustStore, IsLoadedOncePerConfigurationAndSharedByEveryConnection) {
  start(tlsSection("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + tlsFile("ca.pem") +
                   "\n"));
  std::shared_ptr<const http::Protection> loaded = webConfig().current();
  X509_STORE* store = SSL_CTX_get_cert_store(loaded->tls->native_handle());
  ASSERT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 1);
  ProbeOptions client;
  client.ca = tlsFile("ca.pem");
  client.cert = tlsFile("client.pem");
  client.key = tlsFile("client.key");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(servedPage(probe(client)));
  // The connections were served with the store loaded with the configuration, which none of
  // them added to.
  EXPECT_EQ(webConfig().current(), loaded);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 1);
}

using TlsKeepAlive = SecureServerTest;

TEST_F(TlsKeepAlive, ServesRequestsOneAfterAnotherOnOneConnection) {
  start(tlsSection("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + tlsFile("ca.pem") +
                   "\n"));
  ProbeOptions client;
  client.ca = tlsFile("ca.pem");
  client.cert = tlsFile("client.pem");
  client.key = tlsFile("client.key");
  client.requests = {"GET /metrics", "GET /metrics", "HEAD /metrics", "GET /debug", "GET /metrics"};
  ProbeResult result = probe(client);
  ASSERT_EQ(result.answers.size(), 5u) << describe(result);
  for (const testsupport::ProbeAnswer& answer : result.answers) {
    EXPECT_TRUE(answer.sameConnection);
    EXPECT_EQ(answer.status, 200);
  }
  EXPECT_EQ(result.answers[4].body, "page");
  EXPECT_EQ(pages(), 4);
  EXPECT_EQ(result.error, "");
}

using ConfiguredHeaders = SecureServerTest;

TEST_F(ConfiguredHeaders, GoOnEveryAnswer) {
  start(tlsSection() + aliceSection() +
        "http_server_config:\n  headers:\n    Strict-Transport-Security: max-age=63072000\n"
        "    X-Frame-Options: deny\n");
  ProbeOptions alice;
  alice.credentials = {"alice", "correct horse"};
  alice.requests = {"GET /metrics", "GET /nope", "GET //metrics"};
  ProbeOptions anonymous;
  for (const ProbeResult& result : {probe(alice), probe(anonymous)}) {
    ASSERT_FALSE(result.answers.empty()) << describe(result);
    for (const testsupport::ProbeAnswer& answer : result.answers) {
      EXPECT_EQ(answer.headers.at("strict-transport-security"), "max-age=63072000") << answer.status;
      EXPECT_EQ(answer.headers.at("x-frame-options"), "deny") << answer.status;
    }
  }
}

TEST_F(ConfiguredHeaders, GoOnTheServersOwnRefusalsToo) {
  start("http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  auto connection = RawConnection::open(port());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->send("GET /metrics HTTP/1.1\r\n\r\n"));  // no Host
  auto answer = connection->readResponse();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(answer->header("X-Frame-Options"), "deny");
}

using PlainPort = SecureServerTest;

TEST_F(PlainPort, AsksForAPasswordWithoutTlsAndKeepsTheConnectionAfterA401) {
  start(aliceSection());
  auto connection = RawConnection::open(port());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->send(
      "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWxpY2U6Y29ycmVjdCBob3JzZQ==\r\n\r\n"));
  auto refused = connection->readResponse();
  auto served = connection->readResponse();
  ASSERT_TRUE(refused && served);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->header("WWW-Authenticate"), "Basic");
  EXPECT_EQ(refused->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused->body, "Unauthorized\n");
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "page");
  EXPECT_EQ(pages(), 1);
}

// The bytes a TLS client sends first: a whole ClientHello record.
std::string clientHello() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_tlsext_host_name(ssl, "localhost");
  SSL_connect(ssl);
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<size_t>(size));
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

class HostileClients : public SecureServerTest {
 protected:
  void SetUp() override { start(tlsSection() + aliceSection()); }

  // The server ends the connection after `bytes` (followed by the client's end of sending
  // when `leave`), with at most a TLS alert.
  void expectClosedAfter(const std::string& bytes, const char* what, bool leave = false) {
    auto connection = RawConnection::open(port());
    ASSERT_TRUE(connection);
    connection->send(bytes);
    if (leave) ::shutdown(connection->fd(), SHUT_WR);
    EXPECT_TRUE(connection->waitForClose()) << what;
    EXPECT_EQ(connection->pending().find("HTTP/"), std::string::npos) << what;
  }

  void expectStillServing() {
    ProbeOptions alice;
    alice.credentials = {"alice", "correct horse"};
    ProbeResult result = probe(alice);
    EXPECT_TRUE(servedPage(result)) << describe(result);
  }
};

TEST_F(HostileClients, PlainHttpOnTheTlsPortIsToldSo) {
  auto connection = RawConnection::open(port());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto answer = connection->readResponse();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(answer->body, "Client sent an HTTP request to an HTTPS server.\n");
  EXPECT_EQ(answer->header("Connection"), "close");
  EXPECT_TRUE(connection->waitForClose());
  EXPECT_EQ(pages(), 0);
  expectStillServing();
}

TEST_F(HostileClients, GarbageBeforeOrInsideTheHandshakeEndsThatConnectionOnly) {
  const std::string hello = clientHello();
  ASSERT_GT(hello.size(), 50u);
  ASSERT_EQ(hello[0], 22);
  std::string corrupted = hello;
  for (size_t i = 9; i < corrupted.size(); i += 7) corrupted[i] = static_cast<char>(corrupted[i] ^ 0x5a);
  // A record header announcing a huge handshake message, then megabytes of it.
  std::string huge("\x16\x03\x01\x40\x00\x01\xff\xff\xff", 9);
  huge += std::string(2 << 20, 'A');

  expectClosedAfter(std::string("\x00\x01\x02\x03garbage", 11), "binary garbage");
  expectClosedAfter(std::string("\x16\x03\x01\x00\x05hello", 10), "a handshake record of junk");
  expectClosedAfter(corrupted, "a corrupted ClientHello");
  expectClosedAfter(hello.substr(0, hello.size() / 2), "half a ClientHello, then the client leaves", true);
  expectClosedAfter(huge, "a huge ClientHello");
  {
    // Cut off: the client goes away in the middle of its ClientHello.
    auto connection = RawConnection::open(port());
    ASSERT_TRUE(connection);
    connection->send(hello.substr(0, 20));
    connection->close();
  }
  expectStillServing();
}

TEST_F(HostileClients, AClientThatNeverFinishesItsHandshakeHoldsOnlyItsOwnConnection) {
  const std::string hello = clientHello();
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(RawConnection::open(port()));
    ASSERT_TRUE(stalled.back());
  }
  stalled[1]->send(hello.substr(0, 3));  // part of a record header
  stalled[2]->send(hello);               // a whole ClientHello, then silence
  expectStillServing();
  expectStillServing();
}

}  // namespace
}  // namespace securetest
