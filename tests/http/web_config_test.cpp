// Loading the web configuration file with the files it names, and reloading it while the
// port serves: certificates rotate for the next connection, a broken change keeps the last
// good configuration with one error line, and TLS or passwords cannot be turned off.
#include "http/web_config.hpp"

#include <filesystem>
#include <thread>

#include "secure_test_support.hpp"
#include "support/raw_http.hpp"

namespace securetest {
namespace {

using testsupport::ProbeOptions;
using testsupport::ProbeResult;
using testsupport::readWholeFile;
using testsupport::writeFileAtomically;

struct LoadCase {
  const char* name;
  std::function<std::string(const std::string& directory)> file;  // writes what it needs, gives the YAML
  std::string error;                                              // a part of the message
};

std::string tlsWith(const std::string& certificate, const std::string& key, const std::string& extra = "") {
  return "tls_server_config:\n  cert_file: " + certificate + "\n  key_file: " + key + "\n" + extra;
}

std::string written(const std::string& path, const std::string& text) {
  writeFileAtomically(path, text);
  return path;
}

class WebConfigLoad : public testing::TestWithParam<LoadCase> {
 protected:
  testsupport::TemporaryDirectory directory_;
};

TEST_P(WebConfigLoad, RefusesAnUnusableFileNamingIt) {
  const std::string path = directory_.path() + "/web.yml";
  writeFileAtomically(path, GetParam().file(directory_.path()));
  http::WebConfig::Loaded loaded = http::WebConfig::load(path);
  EXPECT_EQ(loaded.config, nullptr);
  EXPECT_EQ(loaded.error.rfind("Failed loading web configuration file '" + path + "': ", 0), 0u)
      << loaded.error;
  EXPECT_NE(loaded.error.find(GetParam().error), std::string::npos) << loaded.error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebConfigLoad,
    testing::Values(
        LoadCase{"unknown_key", [](const std::string&) { return "tls_server_config:\n  certfile: x\n"; },
                 "unknown key tls_server_config.certfile"},
        LoadCase{"missing_certificate",
                 [](const std::string& d) { return tlsWith(d + "/none.pem", tlsFile("server.key")); },
                 "tls_server_config.cert_file /",
                 /* the path */},
        LoadCase{"missing_certificate_says_why",
                 [](const std::string& d) { return tlsWith(d + "/none.pem", tlsFile("server.key")); },
                 "none.pem: cannot read: No such file or directory"},
        LoadCase{"certificate_not_pem",
                 [](const std::string& d) {
                   return tlsWith(written(d + "/c.pem", "not a certificate\n"), tlsFile("server.key"));
                 },
                 "c.pem: cannot read the certificate"},
        LoadCase{"key_not_pem",
                 [](const std::string& d) {
                   return tlsWith(tlsFile("server.pem"),
                                  written(d + "/k.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n"));
                 },
                 "k.pem: cannot read the private key"},
        LoadCase{"key_of_another_certificate",
                 [](const std::string&) { return tlsWith(tlsFile("server.pem"), tlsFile("unrelated.key")); },
                 "unrelated.key does not belong to the certificate of tls_server_config.cert_file"},
        LoadCase{"encrypted_key",
                 [](const std::string&) { return tlsWith(tlsFile("server.pem"), tlsFile("encrypted.key")); },
                 "encrypted.key is encrypted; a key with a passphrase is not supported"},
        LoadCase{"authority_not_pem",
                 [](const std::string& d) {
                   return tlsWith(tlsFile("server.pem"), tlsFile("server.key"),
                                  "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " +
                                      written(d + "/ca.pem", "nothing here\n") + "\n");
                 },
                 "client_ca_file " /* path */},
        LoadCase{"authority_is_a_key",
                 [](const std::string&) {
                   return tlsWith(tlsFile("server.pem"), tlsFile("server.key"),
                                  "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " +
                                      tlsFile("server.key") + "\n");
                 },
                 "server.key: no PEM certificate in it"},
        LoadCase{"unknown_cipher",
                 [](const std::string&) {
                   return tlsWith(tlsFile("server.pem"), tlsFile("server.key"),
                                  "  cipher_suites: [TLS_RC4_128]\n");
                 },
                 "TLS_RC4_128 is not a cipher suite"},
        LoadCase{"unknown_curve",
                 [](const std::string&) {
                   return tlsWith(tlsFile("server.pem"), tlsFile("server.key"),
                                  "  curve_preferences: [P256]\n");
                 },
                 "P256 is not one of CurveP256"},
        LoadCase{"tls10", [](const std::string&) { return tlsSection("  min_version: TLS10\n"); },
                 "min_version TLS10 is not supported"},
        LoadCase{"not_bcrypt", [](const std::string&) { return "basic_auth_users:\n  alice: '{SHA}abc'\n"; },
                 "basic_auth_users.alice is not a bcrypt hash"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(WebConfigLoadFile, AMissingOrUnreadableFileIsNamed) {
  testsupport::TemporaryDirectory directory;
  http::WebConfig::Loaded missing = http::WebConfig::load(directory.path() + "/absent.yml");
  EXPECT_EQ(missing.error, "Failed loading web configuration file '" + directory.path() +
                               "/absent.yml': cannot read: No such file or directory");
  http::WebConfig::Loaded folder = http::WebConfig::load(directory.path());
  EXPECT_EQ(folder.error,
            "Failed loading web configuration file '" + directory.path() + "': cannot read: Is a directory");
}

using WebConfigNames = SecureServerTest;

TEST_F(WebConfigNames, FilesRelativeToTheConfigurationAndInlinePemServe) {
  namespace fs = std::filesystem;
  fs::create_directories(directory() + "/tls");
  fs::copy_file(tlsFile("server.pem"), directory() + "/tls/server.pem");
  // The certificate inline in the file, the key next to it.
  std::string certificate = readWholeFile(tlsFile("server.pem"));
  std::string indented;
  for (char c : certificate) indented += c == '\n' ? std::string("\n    ") : std::string(1, c);
  fs::copy_file(tlsFile("server.key"), directory() + "/tls/server.key");
  start("tls_server_config:\n  cert: |\n    " + indented + "\n  key_file: tls/server.key\n");
  ProbeOptions client;
  client.ca = tlsFile("ca.pem");
  ProbeResult result = probe(client);
  ASSERT_EQ(result.handshake, "ok") << result.output;
  EXPECT_EQ(testsupport::pemBody(result.peerPem), testsupport::pemBody(certificate));
}

// Reloading, with a short interval between looks at the files to keep the test quick.
class WebConfigReload : public SecureServerTest {
 protected:
  void startRotating(const std::string& extra = "") {
    certificate_ = directory() + "/cert.pem";
    key_ = directory() + "/key.pem";
    useCertificate("server");
    start(tlsWith(certificate_, key_, extra), kInterval);
  }
  void useCertificate(const std::string& name) {
    writeFileAtomically(certificate_, readWholeFile(tlsFile((name + ".pem").c_str())));
    writeFileAtomically(key_, readWholeFile(tlsFile((name + ".key").c_str())));
  }
  // Probes until the server shows `certificate`, for a few seconds at most.
  bool servesCertificate(const std::string& name) {
    const std::string expected = testsupport::pemBody(readWholeFile(tlsFile((name + ".pem").c_str())));
    for (int attempt = 0; attempt < 40; ++attempt) {
      ProbeResult result = probe();
      if (result.handshake == "ok" && testsupport::pemBody(result.peerPem) == expected) return true;
      std::this_thread::sleep_for(kInterval);
    }
    return false;
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  static constexpr std::chrono::milliseconds kInterval{100};
  std::string certificate_;
  std::string key_;
};

TEST_F(WebConfigReload, ANewCertificateServesTheNextConnections) {
  LogCapture log;
  startRotating();
  ASSERT_TRUE(servesCertificate("server"));
  useCertificate("server2");
  EXPECT_TRUE(servesCertificate("server2"));
  EXPECT_EQ(count(log.text(), "[INFO]"), 1u) << log.text();
  EXPECT_NE(log.text().find("Reloaded web configuration file '" + configPath() + "'"), std::string::npos);
}

TEST_F(WebConfigReload, ABrokenChangeKeepsTheLastGoodConfigurationWithOneErrorLine) {
  LogCapture log;
  startRotating();
  ASSERT_TRUE(servesCertificate("server"));
  // The key of another certificate: the pair no longer belongs together.
  writeFileAtomically(key_, readWholeFile(tlsFile("server2.key")));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(kInterval);
    ProbeResult result = probe();
    EXPECT_EQ(result.handshake, "ok") << result.output;
  }
  EXPECT_TRUE(servesCertificate("server"));
  const std::string text = log.text();
  EXPECT_EQ(count(text, "[ERRO]"), 1u) << text;
  EXPECT_NE(
      text.find("Failed reloading web configuration file '" + configPath() +
                "', keeping the last good one: tls_server_config.key_file " + key_ + " does not belong"),
      std::string::npos)
      << text;
  // Mended, it is taken at once.
  useCertificate("server2");
  EXPECT_TRUE(servesCertificate("server2"));
}

TEST_F(WebConfigReload, NeitherTlsNorPasswordsCanBeTurnedOffWhileServing) {
  LogCapture log;
  startRotating(aliceSection());
  writeFileAtomically(configPath(), aliceSection());  // TLS gone
  std::this_thread::sleep_for(3 * kInterval);
  ProbeOptions alice;
  alice.credentials = {"alice", "correct horse"};
  ProbeResult result = probe(alice);
  EXPECT_EQ(result.handshake, "ok") << result.output;
  writeFileAtomically(configPath(), tlsWith(certificate_, key_));  // passwords gone
  std::this_thread::sleep_for(3 * kInterval);
  result = probe();
  ASSERT_EQ(result.answers.size(), 1u) << result.output;
  EXPECT_EQ(result.answers[0].status, 401);
  const std::string text = log.text();
  EXPECT_NE(text.find("TLS cannot be turned off while the exporter runs"), std::string::npos) << text;
  EXPECT_NE(text.find("basic_auth_users cannot be removed while the exporter runs"), std::string::npos)
      << text;
  EXPECT_EQ(count(text, "[ERRO]"), 2u) << text;
}

TEST_F(WebConfigReload, UsersChangeForTheNextConnection) {
  startRotating(aliceSection());
  const std::string bobHash = testsupport::bcryptHash("bobs password", 4);
  writeFileAtomically(configPath(),
                      tlsWith(certificate_, key_, "basic_auth_users:\n  bob: '" + bobHash + "'\n"));
  ProbeOptions bob;
  bob.credentials = {"bob", "bobs password"};
  bool bobServed = false;
  for (int attempt = 0; attempt < 40 && !bobServed; ++attempt) {
    std::this_thread::sleep_for(kInterval);
    ProbeResult result = probe(bob);
    bobServed = result.answers.size() == 1 && result.answers[0].status == 200;
  }
  EXPECT_TRUE(bobServed);
  ProbeOptions alice;
  alice.credentials = {"alice", "correct horse"};
  ProbeResult result = probe(alice);
  ASSERT_EQ(result.answers.size(), 1u) << result.output;
  EXPECT_EQ(result.answers[0].status, 401);
}

}  // namespace
}  // namespace securetest
