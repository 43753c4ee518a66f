// The exporter binary with WEB_CONFIG_FILE and APP_LISTEN_ADDRESS: an unusable file ends it
// before anything starts, a good one protects every path, certificates rotate while it runs,
// and the listen address is the one asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "exporter.hpp"
#include "support/raw_http.hpp"
#include "support/tls_client.hpp"

namespace {

using exportertest::Environment;
using exportertest::linesOf;
using exportertest::logText;
using testing::Optional;
using testsupport::ProbeOptions;
using testsupport::ProbeResult;
using testsupport::RawConnection;
using testsupport::readWholeFile;
using testsupport::writeFileAtomically;
using namespace std::chrono_literals;

using exportertest::kNoEnvFile;

// The directory is made on the first call and shared by every test in the process, so tests must
// not change the files in it. The list of FatalCase values calls this as well, before a test body
// runs. EXPECT is used because ASSERT cannot return from a lambda that yields a string.
std::string tlsFile(const std::string& name) {
  static const std::string directory = [] {
    std::string error;
    std::string made = testsupport::tlsFilesDirectory(error);
    EXPECT_NE(made, "") << error;
    return made;
  }();
  return directory + "/" + name;
}

// `extra` continues the tls_server_config mapping, so each of its lines needs a two-space indent
// and a line feed at the end. The result ends with a line feed too, which lets a caller append
// another top-level section such as basic_auth_users.
std::string tlsSection(const std::string& certificate, const std::string& key,
                       const std::string& extra = "") {
  return "tls_server_config:\n  cert_file: " + certificate + "\n  key_file: " + key + "\n" + extra;
}

// An empty `file` means that no file is written at all, which is how the "missing" case gets its
// error.
struct FatalCase {
  const char* name;
  std::string file;   // the web configuration file's text
  std::string error;  // a part of the fatal line after the file's name
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }

class ExporterWebConfig : public testing::TestWithParam<FatalCase> {};

// Exactly two lines may appear, the notice about the env file and the fatal one. The count matters
// as much as the texts: a further line from a login or a started listener would fail the test.
TEST_P(ExporterWebConfig, UnusableFileEndsTheExporterBeforeTheLoginAndTheListener) {
  testsupport::TemporaryDirectory directory;
  const std::string path = directory.path() + "/web.yml";
  if (!GetParam().file.empty()) writeFileAtomically(path, GetParam().file);
  // A login would fail on this address with a fatal line of its own.
  auto run = exportertest::startExporter({{"SOPHOS_ID", "id"},
                                          {"SOPHOS_SECRET", "secret"},
                                          {"SOPHOS_TOKEN_URL", "http://127.0.0.1:1/token"},
                                          {"WEB_CONFIG_FILE", path}});
  ASSERT_TRUE(run->process);
  auto status = run->process->waitForExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  std::vector<std::string> lines = linesOf(run->process->stdoutText());
  ASSERT_EQ(lines.size(), 2u) << run->process->stdoutText();
  EXPECT_THAT(logText(lines[0], "[INFO]"), Optional(kNoEnvFile));
  std::optional<std::string> fatal = logText(lines[1], "[FTAL]");
  ASSERT_TRUE(fatal) << lines[1];
  // rfind with position 0 tests for a prefix, so the line must begin with this text. The case's
  // own error may then stand anywhere in the line.
  EXPECT_EQ(fatal->rfind("Failed loading web configuration file '" + path + "': ", 0), 0u) << *fatal;
  EXPECT_NE(fatal->find(GetParam().error), std::string::npos) << *fatal;
}

// Each case breaks one thing. In bad_pem a certificate is given where the key belongs, so no
// private key can be read; in key_mismatch the key is readable but belongs to another certificate.
// The lambda turns the case name into the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExporterWebConfig,
    testing::Values(
        FatalCase{"missing", "", "cannot read: No such file or directory"},
        FatalCase{"unknown_key", "basic_auth:\n  alice: x\n", "unknown key basic_auth"},
        FatalCase{"unimplemented_key", "rate_limit:\n  burst: 1\n", "rate_limit is not supported"},
        FatalCase{"bad_pem", tlsSection(tlsFile("ca.pem"), tlsFile("client.pem")),
                  "cannot read the private key"},
        FatalCase{"key_mismatch", tlsSection(tlsFile("server.pem"), tlsFile("client.key")),
                  "does not belong to the certificate"},
        FatalCase{"verify_without_authority",
                  tlsSection(tlsFile("server.pem"), tlsFile("server.key"),
                             "  client_auth_type: VerifyClientCertIfGiven\n"),
                  "needs client_ca_file"},
        FatalCase{"not_bcrypt", "basic_auth_users:\n  alice: '$6$salt$hash'\n", "is not a bcrypt hash"},
        FatalCase{"refused_header", "http_server_config:\n  headers:\n    Content-Encoding: gzip\n",
                  "Content-Encoding is set by the exporter itself"},
        FatalCase{"old_tls",
                  tlsSection(tlsFile("server.pem"), tlsFile("server.key"), "  min_version: TLS11\n"),
                  "min_version TLS11 is not supported"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// The exporter serving with a web configuration file in its own folder.
class SecureExporter : public testing::Test {
 protected:
  // Returns void because the ASSERT macros need it. It may be called again within a test: each
  // call takes a new port and rewrites web.yml. An empty `webConfig` writes an empty file, with
  // which the exporter serves plain HTTP.
  void start(const std::string& webConfig, Environment extra = {}) {
    port_ = testsupport::freeTcpPort();
    configPath_ = files_.path() + "/web.yml";
    writeFileAtomically(configPath_, webConfig);
    Environment environment = exportertest::servingEnvironment(port_);
    environment["WEB_CONFIG_FILE"] = configPath_;
    // Applied last, so a test's values replace the defaults, WEB_CONFIG_FILE included.
    for (auto& [name, value] : extra) environment[name] = value;
    run_ = exportertest::startExporter(environment);
    ASSERT_TRUE(run_->process);
    auto started = run_->process->waitForStdoutLine("Started successfully");
    ASSERT_TRUE(started) << run_->process->stdoutText();
    EXPECT_THAT(logText(*started, "[INFO]"),
                Optional("Started successfully and listen on port " + std::to_string(port_) + "..."));
  }

  // Retries only while the connection is refused, up to 50 times with 100 ms between, so for about
  // 5 s. Any other handshake failure is returned at once, since it may be the very result a test
  // expects.
  ProbeResult probe(ProbeOptions options) {
    // The exporter logs its start before it listens.
    for (int attempt = 0; attempt < 50; ++attempt) {
      ProbeResult result = testsupport::probeTls(port_, options);
      if (result.handshake.find("Connection refused") == std::string::npos) return result;
      std::this_thread::sleep_for(100ms);
    }
    return testsupport::probeTls(port_, options);
  }

  // Holds the client certificate but no credentials, so a test can add a right password, a wrong
  // one or none.
  ProbeOptions mutualTls() const {
    ProbeOptions options;
    options.ca = tlsFile("ca.pem");
    options.cert = tlsFile("client.pem");
    options.key = tlsFile("client.key");
    return options;
  }

  int port_ = -1;
  testsupport::TemporaryDirectory files_;
  std::string configPath_;
  // Declared after files_ and therefore destroyed first, while the configuration and certificates
  // it was started with still exist.
  std::unique_ptr<exportertest::Run> run_;
};

TEST_F(SecureExporter, ServesThePageOverMutualTlsToAListedUserOnlyAndDoesNotCountRefusals) {
  const std::string hash = testsupport::bcryptHash("scrape pass", 10);
  ASSERT_NE(hash, "");
  start(tlsSection(
            tlsFile("server.pem"), tlsFile("server.key"),
            "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + tlsFile("ca.pem") + "\n") +
        "basic_auth_users:\n  prometheus: '" + hash + "'\n");

  ProbeOptions anonymous = mutualTls();
  anonymous.requests = {"GET /metrics", "GET /", "GET /debug", "GET /favicon.ico"};
  ProbeResult result = probe(anonymous);
  ASSERT_EQ(result.answers.size(), 4u) << result.output;
  for (const auto& answer : result.answers) EXPECT_EQ(answer.status, 401);

  ProbeOptions wrong = mutualTls();
  // The right password without its last letter, so a comparison that accepted a prefix would be
  // caught.
  wrong.credentials = {"prometheus", "scrape pas"};
  result = probe(wrong);
  ASSERT_EQ(result.answers.size(), 1u) << result.output;
  EXPECT_EQ(result.answers[0].status, 401);

  // The right password without a client certificate must bring no HTTP answer at all, not even a
  // 401. Under TLS 1.3 a client can finish its side of the handshake before the server refuses the
  // missing certificate, so the absence of answers is the sign to look for.
  ProbeOptions noCertificate;
  noCertificate.ca = tlsFile("ca.pem");
  noCertificate.credentials = {"prometheus", "scrape pass"};
  EXPECT_TRUE(probe(noCertificate).answers.empty());

  ProbeOptions scraper = mutualTls();
  scraper.credentials = {"prometheus", "scrape pass"};
  // Two scrapes over one connection: a page is built before its own scrape is counted, so the
  // first reads 0 and the second reads 1.
  scraper.requests = {"GET /metrics", "GET /metrics"};
  result = probe(scraper);
  ASSERT_EQ(result.answers.size(), 2u) << result.output;
  // None of the refusals above reached the page's counters.
  EXPECT_NE(result.answers[0].body.find("estate_exporter_scrapes_total{code=\"200\"} 0\n"), std::string::npos)
      << result.answers[0].body;
  EXPECT_NE(result.answers[1].body.find("estate_exporter_scrapes_total{code=\"200\"} 1\n"),
            std::string::npos);
  EXPECT_TRUE(result.answers[1].sameConnection);
  // The password never reaches the log.
  EXPECT_EQ(run_->process->stdoutText().find("scrape pas"), std::string::npos);
}

TEST_F(SecureExporter, ProbePathsNeedThePasswordLikeEveryOtherPathAndAreNoScrapes) {
  const std::string hash = testsupport::bcryptHash("probe pass", 4);
  ASSERT_NE(hash, "");
  // There is no client_auth_type here, so the clients below need only the authority's certificate
  // and the password decides alone.
  start(tlsSection(tlsFile("server.pem"), tlsFile("server.key")) + "basic_auth_users:\n  kubelet: '" + hash +
        "'\n");

  ProbeOptions anonymous;
  anonymous.ca = tlsFile("ca.pem");
  anonymous.requests = {"GET /-/healthy", "GET /-/ready", "HEAD /-/healthy"};
  ProbeResult result = probe(anonymous);
  ASSERT_EQ(result.answers.size(), 3u) << result.output;
  for (const auto& answer : result.answers) {
    EXPECT_EQ(answer.status, 401);
    // A refusal must not give away the exporter's state, which both probe pages put after these
    // words.
    EXPECT_EQ(answer.body.find("estate-exporter is"), std::string::npos) << answer.body;
  }

  ProbeOptions listed = anonymous;
  listed.credentials = {"kubelet", "probe pass"};
  // /metrics comes last on purpose: its counter is read after the three probes have been answered.
  listed.requests = {"GET /-/healthy", "GET /-/ready", "HEAD /-/ready", "GET /metrics"};
  result = probe(listed);
  ASSERT_EQ(result.answers.size(), 4u) << result.output;
  EXPECT_EQ(result.answers[0].status, 200);
  EXPECT_EQ(result.answers[0].body, "estate-exporter is healthy\n");
  // The first sweep is ten seconds away.
  EXPECT_EQ(result.answers[1].status, 503);
  EXPECT_EQ(result.answers[1].body.rfind("estate-exporter is not ready: ", 0), 0u) << result.answers[1].body;
  // HEAD has to give the same status as GET on the same path.
  EXPECT_EQ(result.answers[2].status, 503);
  EXPECT_EQ(result.answers[3].status, 200);
  // The healthy probe above was answered with 200, so a counter still at 0 shows that probes are
  // not taken for scrapes.
  EXPECT_NE(result.answers[3].body.find("estate_exporter_scrapes_total{code=\"200\"} 0\n"), std::string::npos)
      << result.answers[3].body;
}

TEST_F(SecureExporter, StatusPageNeedsThePasswordLikeTheMetricsPage) {
  const std::string hash = testsupport::bcryptHash("status pass", 4);
  ASSERT_NE(hash, "");
  start(tlsSection(tlsFile("server.pem"), tlsFile("server.key")) + "basic_auth_users:\n  ops: '" + hash +
        "'\n");

  ProbeOptions anonymous;
  anonymous.ca = tlsFile("ca.pem");
  // Both forms of the page are asked for, so a query string cannot lead past the password.
  anonymous.requests = {"GET /status", "GET /status?format=json"};
  ProbeResult result = probe(anonymous);
  ASSERT_EQ(result.answers.size(), 2u) << result.output;
  for (const auto& answer : result.answers) {
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body.find("tenant"), std::string::npos) << answer.body;
  }

  ProbeOptions listed = anonymous;
  listed.credentials = {"ops", "status pass"};
  result = probe(listed);
  ASSERT_EQ(result.answers.size(), 2u) << result.output;
  EXPECT_EQ(result.answers[0].status, 200);
  EXPECT_NE(result.answers[0].body.find("estate-exporter status"), std::string::npos)
      << result.answers[0].body;
  EXPECT_EQ(result.answers[1].status, 200);
  // Matches the JSON only up to the tenant count, so the check does not depend on how many tenants
  // there are.
  EXPECT_NE(result.answers[1].body.find("\"summary\":{\"tenants\":"), std::string::npos)
      << result.answers[1].body;
}

TEST_F(SecureExporter, RotatesItsCertificateWithinASecondAndKeepsItWhenTheNewOneIsBroken) {
  const std::string certificate = files_.path() + "/server.pem";
  const std::string key = files_.path() + "/server.key";
  // Copies are used because this test overwrites them, while the directory behind tlsFile() is
  // shared with the other tests.
  writeFileAtomically(certificate, readWholeFile(tlsFile("server.pem")));
  writeFileAtomically(key, readWholeFile(tlsFile("server.key")));
  start(tlsSection("server.pem", "server.key"));  // names relative to the file's folder
  ProbeOptions client;
  client.ca = tlsFile("ca.pem");
  ASSERT_EQ(testsupport::pemBody(probe(client).peerPem), testsupport::pemBody(readWholeFile(certificate)));

  // No probe runs between these two writes. A connection arriving in between could make the
  // exporter load the new certificate with the old key, a pair it rejects, and the extra error
  // line would upset the count at the end.
  writeFileAtomically(certificate, readWholeFile(tlsFile("server2.pem")));
  writeFileAtomically(key, readWholeFile(tlsFile("server2.key")));
  const std::string rotated = testsupport::pemBody(readWholeFile(certificate));
  bool served = false;
  // Each probe both checks the certificate and gives the exporter the connection that makes it
  // look at its files.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !served && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    served = testsupport::pemBody(probe(client).peerPem) == rotated;
  }
  EXPECT_TRUE(served) << run_->process->stdoutText();

  writeFileAtomically(certificate, "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
  const std::string expected =
      "Failed reloading web configuration file '" + configPath_ + "', keeping the last good one: ";
  // The files are looked at when connections arrive; each is served with the last good one.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       run_->process->stdoutText().find(expected) == std::string::npos &&
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(200ms)) {
    EXPECT_EQ(testsupport::pemBody(probe(client).peerPem), rotated);
  }
  // Three more connections over at least 1.2 s give the exporter further chances to look at the
  // same broken file before the errors are counted.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(testsupport::pemBody(probe(client).peerPem), rotated);
  }
  // One is the only right count: 0 would mean the broken file went unnoticed, and more would mean
  // that it is reported again on later checks or that the good rotation logged an error too.
  size_t errors = 0;
  for (const std::string& line : linesOf(run_->process->stdoutText()))
    errors += logText(line, "[ERRO]").has_value();
  EXPECT_EQ(errors, 1u) << run_->process->stdoutText();
}

// Runs the exporter once on each loopback address and tries the other one, so that listening on
// all interfaces would fail in both rounds.
TEST_F(SecureExporter, ListensOnTheAddressAskedForOnly) {
  struct Case {
    const char* address;
    const char* reachable;
    const char* unreachable;
  } cases[] = {{"::1", "::1", "127.0.0.1"}, {"127.0.0.1", "127.0.0.1", "::1"}};
  for (const Case& c : cases) {
    start("", {{"APP_LISTEN_ADDRESS", c.address}});
    auto connection = RawConnection::openTo(c.reachable, port_, 5s);
    ASSERT_TRUE(connection) << c.address;
    ASSERT_TRUE(connection->send("GET /debug HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto answer = connection->readResponse();
    ASSERT_TRUE(answer) << c.address;
    EXPECT_EQ(answer->status, 200);
    // The reachable address has already answered, so a null here comes from the address and not
    // from a late start.
    EXPECT_EQ(RawConnection::openTo(c.unreachable, port_, 300ms), nullptr) << c.address;
    // Drops this round's exporter before start() rewrites web.yml for the next one.
    run_.reset();
  }
}

}  // namespace
