// The exporter binary as a whole: start-up lines, exits and the HTTP front on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "buildinfo/buildinfo.hpp"
#include "exporter.hpp"
#include "support/json_log.hpp"
#include "support/raw_http.hpp"

namespace {

using exportertest::Environment;
using exportertest::linesOf;
using exportertest::logText;
using exportertest::startExporter;
using testing::ElementsAre;
using testing::Optional;
using testsupport::RawConnection;

using exportertest::kNoEnvFile;

// Runs the exporter to its end and returns its standard output lines, checking it exits 1
// with nothing on standard error.
std::vector<std::string> linesOfFailingRun(const Environment& environment) {
  auto run = startExporter(environment);
  // startProgram has already recorded this failure. The empty result then fails the caller's
  // ASSERT on the number of lines, which ends the test before it indexes into the vector.
  if (!run->process) return {};
  auto status = run->process->waitForExit();
  EXPECT_TRUE(status.has_value()) << "still running";
  // EXPECT_TRUE does not leave the function, so a run that is still going must return here, before
  // the status is dereferenced.
  if (!status) return {};
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(run->process->stderrText(), "");
  std::string output = run->process->stdoutText();
  EXPECT_EQ(output.back(), '\n');
  return linesOf(output);
}

TEST(ExporterStartUp, MissingCredentialsEndTheProcessAfterTwoLines) {
  // Unset and empty values must give the same message. With neither credential set, SOPHOS_ID is
  // the one reported, so it is checked first. In the last case the port has no effect on the
  // output, because the process ends on the empty secret.
  struct Case {
    Environment environment;
    std::string fatal;
  } cases[] = {
      {{}, "Failed loading env variable 'SOPHOS_ID' can't be empty"},
      {{{"SOPHOS_ID", ""}, {"SOPHOS_SECRET", "s"}}, "Failed loading env variable 'SOPHOS_ID' can't be empty"},
      {{{"SOPHOS_ID", "id"}}, "Failed loading env variable 'SOPHOS_SECRET' can't be empty"},
      {{{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", ""}, {"APP_PORT", "1"}},
       "Failed loading env variable 'SOPHOS_SECRET' can't be empty"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = linesOfFailingRun(c.environment);
    // The exact count also proves that the fatal line is the last thing written. It has to be an
    // ASSERT, since the next lines index into the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(logText(lines[0], "[INFO]"), Optional(kNoEnvFile));
    EXPECT_THAT(logText(lines[1], "[FTAL]"), Optional(c.fatal));
  }
}

TEST(ExporterStartUp, UnusableSweepConcurrencyEndsTheProcessBeforeLoggingIn) {
  // The identity service's address leads nowhere: a login attempt would be a fatal line of
  // its own.
  for (std::string value : {"0", "65", "4x"}) {
    // The values sit just outside each end of the range 1 to 64, and "4x" begins with a usable
    // number, so a parser that stops at the first non-digit would wrongly accept it.
    std::vector<std::string> lines = linesOfFailingRun({{"SOPHOS_ID", "id"},
                                                        {"SOPHOS_SECRET", "secret"},
                                                        {"SOPHOS_TOKEN_URL", "https://127.0.0.1:1/token"},
                                                        {"SWEEP_CONCURRENCY", value}});
    ASSERT_EQ(lines.size(), 2u) << value;
    EXPECT_THAT(logText(lines[1], "[FTAL]"), Optional("Failed loading env variable 'SWEEP_CONCURRENCY': '" +
                                                      value + "' is not a whole number from 1 to 64"));
  }
}

TEST(ExporterStartUp, LogLevelAppliesFromTheMomentItIsRead) {
  // The notice about the file comes before LOG_LEVEL is read, so it is always written.
  for (std::string level : {"disable", "nonsense", "ERROR "}) {
    // No credentials are given, so a fatal line about SOPHOS_ID is due in each run. One line in
    // all means it was suppressed: an unknown level, or "ERROR " with its trailing space, silences
    // it just as "disable" does.
    std::vector<std::string> lines = linesOfFailingRun({{"LOG_LEVEL", level}});
    ASSERT_EQ(lines.size(), 1u) << level;
    EXPECT_THAT(logText(lines[0], "[INFO]"), Optional(kNoEnvFile));
  }
  // The capital letter shows that a level need not be written in lower case. At this level the
  // message about the missing SOPHOS_ID gets through as the second line.
  std::vector<std::string> lines = linesOfFailingRun({{"LOG_LEVEL", "Fatal"}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(logText(lines[1], "[FTAL]"));
}

TEST(ExporterStartUp, UnusableListenAddressIsFatalAfterTheStartLine) {
  // Something listens on the port already (IPv4, which the exporter's socket also covers).
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves the address as "any interface" and the port as 0, which lets the kernel pick a
  // free port on bind. getsockname then reads back the port chosen, in network byte order, hence
  // the ntohs below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string taken = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::string port;
    std::string fatal;
  } cases[] = {
      {"127.0.0.1:9100", "listen tcp: address :127.0.0.1:9100: too many colons in address"},
      {taken, "listen tcp :" + taken + ": bind: Address already in use"},
      {"99999", "listen tcp :99999: invalid port 99999"},
      {"not-a-port", "listen tcp :not-a-port: unknown port not-a-port"},
  };
  for (const Case& c : cases) {
    Environment environment = exportertest::servingEnvironment(0);
    environment["APP_PORT"] = c.port;
    std::vector<std::string> lines = linesOfFailingRun(environment);
    // Three lines, because the start line is written before the address is tried: it appears even
    // in these runs, which then end with the fatal line.
    ASSERT_EQ(lines.size(), 3u) << c.port;
    EXPECT_THAT(logText(lines[0], "[INFO]"), Optional(kNoEnvFile));
    EXPECT_THAT(logText(lines[1], "[INFO]"),
                Optional("Started successfully and listen on port " + c.port + "..."));
    EXPECT_THAT(logText(lines[2], "[FTAL]"), Optional(c.fatal));
  }
  // The socket stays open until every case has run; closing it sooner would free the port, and the
  // "already in use" case would no longer fail to bind.
  close(holder);
}

TEST(ExporterCommandLine, VersionHelpAndUnknownArgumentsAnswerWithoutStarting) {
  // Credentials that would let it start: an argument must keep it from doing so.
  const Environment environment = exportertest::servingEnvironment(testsupport::freeTcpPort());
  // Status 2 marks a refused command line, as opposed to the 1 of a failed start. In the last case
  // a valid first argument does not help: the extra "now" is refused, it is the one named, and no
  // version is printed.
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // a prefix of standard output
    std::string err;
  } cases[] = {
      {{"--version"}, 0, buildinfo::versionLine() + "\n", ""},
      {{"--help"}, 0, "Usage: estate-exporter [--version | --help]\n", ""},
      {{"-h"}, 0, "Usage: estate-exporter [--version | --help]\n", ""},
      {{"--verbose"},
       2,
       "",
       "estate-exporter: unknown argument \"--verbose\"; the settings are environment variables "
       "(estate-exporter --help)\n"},
      {{"--version", "now"},
       2,
       "",
       "estate-exporter: unknown argument \"now\"; the settings are environment variables "
       "(estate-exporter --help)\n"},
  };
  for (const Case& c : cases) {
    auto run = exportertest::startExporterWith(c.arguments, environment);
    ASSERT_TRUE(run->process);
    auto status = run->process->waitForExit();
    ASSERT_TRUE(status) << "still running: " << c.arguments[0];
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, c.status) << c.arguments[0];
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with". An empty prefix matches any output, which is why the refused cases need the
    // separate check below that nothing was printed.
    EXPECT_EQ(run->process->stdoutText().rfind(c.out, 0), 0u) << run->process->stdoutText();
    if (c.status != 0) {
      EXPECT_EQ(run->process->stdoutText(), "");
    }
    EXPECT_EQ(run->process->stderrText(), c.err);
  }
  // Its own test of the line's form, apart from the library it comes from.
  auto run = exportertest::startExporterWith({"--version"}, {});
  // The environment is empty here, so this run also shows that --version needs no credentials.
  ASSERT_TRUE(run->process && run->process->waitForExit());
  // MatchesRegex must match the whole output, so the line break inside the raw string stands for
  // the line feed that ends the version line. The revision is 40 hex digits, with "-dirty" allowed
  // after them, or the word "unknown".
  EXPECT_THAT(run->process->stdoutText(),
              testing::MatchesRegex(std::string("estate-exporter ") + ESTATE_VERSION +
                                    R"( \(revision ([0-9a-f]{40}(-dirty)?|unknown)\)
)"));
}

TEST(ExporterJsonLog, EveryLineOfAStartThatFailsIsAJsonObject) {
  // The second case expects no notice about a missing file, since it has one. In the third,
  // LOG_LEVEL silences the fatal line but not the notice, and that notice is already JSON: the
  // format applies earlier than the level does.
  struct Case {
    Environment environment;
    std::string envFile;
    std::vector<std::string> lines;  // level and message
  } cases[] = {
      {{{"LOG_FORMAT", "json"}},
       "",
       {"info " + kNoEnvFile, "fatal Failed loading env variable 'SOPHOS_ID' can't be empty"}},
      // From the .env file too: it is read before the format is.
      {{},
       "LOG_FORMAT=json\nSOPHOS_ID=id\n",
       {"fatal Failed loading env variable 'SOPHOS_SECRET' can't be empty"}},
      {{{"LOG_FORMAT", "json"}, {"LOG_LEVEL", "disable"}}, "", {"info " + kNoEnvFile}},
  };
  for (const Case& c : cases) {
    auto run = exportertest::startExporterWith({}, c.environment, c.envFile);
    ASSERT_TRUE(run->process);
    auto status = run->process->waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    std::vector<std::string> lines;
    // Level and message are joined to compare with the expected strings, such as "info No '.env'
    // file...". The time differs on every run, so only its form is checked.
    for (const auto& line : testsupport::parseJsonLogLines(run->process->stdoutText())) {
      EXPECT_TRUE(testsupport::isJsonLogTime(line.time)) << line.time;
      lines.push_back(line.level + " " + line.msg);
    }
    // Comparing whole vectors also catches a surplus or missing line, without indexing into
    // either.
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(run->process->stderrText(), "");
  }
}

TEST(ExporterJsonLog, UnknownFormatIsAFatalLineInTheTextFormat) {
  for (std::string value : {"JSON", "logfmt"}) {
    // SOPHOS_SECRET is left out, yet the fatal line is about the format, so the format is checked
    // before that secret. "JSON" is refused because the names are case-sensitive, unlike those of
    // LOG_LEVEL, which takes "Fatal".
    std::vector<std::string> lines = linesOfFailingRun({{"SOPHOS_ID", "id"}, {"LOG_FORMAT", value}});
    ASSERT_EQ(lines.size(), 2u) << value;
    EXPECT_THAT(logText(lines[0], "[INFO]"), Optional(kNoEnvFile));
    EXPECT_THAT(logText(lines[1], "[FTAL]"), Optional("Failed loading env variable 'LOG_FORMAT': '" + value +
                                                      "' is not one of the formats text, json"));
  }
}

class ServingExporter : public testing::Test {
 protected:
  void start(Environment extra = {}) {
    port_ = testsupport::freeTcpPort();
    Environment environment = exportertest::servingEnvironment(port_);
    // Assignment lets a test override a variable servingEnvironment has set; insert would keep the
    // old value.
    for (auto& [name, value] : extra) environment[name] = value;
    run_ = startExporter(environment);
    ASSERT_TRUE(run_->process);
    auto started = run_->process->waitForStdoutLine("Started successfully");
    ASSERT_TRUE(started) << run_->process->stdoutText();
    EXPECT_THAT(logText(*started, "[INFO]"),
                Optional("Started successfully and listen on port " + std::to_string(port_) + "..."));
  }

  std::unique_ptr<RawConnection> connect() {
    auto connection = RawConnection::open(port_);
    // A failed connection is recorded here but still returned as null, as ASSERT cannot be used in
    // a function that returns a value.
    EXPECT_TRUE(connection) << "the exporter does not accept connections";
    return connection;
  }

  int port_ = -1;
  std::unique_ptr<exportertest::Run> run_;
};

TEST_F(ServingExporter, AnswersTheRoutesOnOneKeepAliveConnection) {
  start();
  auto connection = connect();
  ASSERT_TRUE(connection);

  connection->send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto redirect = connection->readResponse();
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->statusLine, "HTTP/1.1 308 Permanent Redirect");
  EXPECT_EQ(redirect->header("Location"), "/metrics");
  EXPECT_EQ(redirect->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(redirect->body, "<a href=\"/metrics\">Permanent Redirect</a>.\n\n");

  connection->send("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The argument goes with HEAD requests: their answer may state a Content-Length although no body
  // follows, and a reader that waited for one would take bytes from the next answer.
  auto head = connection->readResponse(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 308);
  EXPECT_EQ(head->header("Location"), "/metrics");
  EXPECT_EQ(head->header("Content-Type"), "text/html; charset=utf-8");

  // The three body bytes must be consumed although the answer is only a redirect. Left unread,
  // "abc" would become the start of the next request on this connection and spoil the /debug
  // checks.
  connection->send("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc");
  auto post = connection->readResponse();
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 308);
  EXPECT_EQ(post->header("Location"), "/metrics");
  EXPECT_FALSE(post->header("Content-Type"));
  EXPECT_EQ(post->body, "");

  for (std::string method : {"GET", "POST"}) {
    connection->send(method + " /debug HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
    auto debug = connection->readResponse();
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->statusLine, "HTTP/1.1 200 OK");
    EXPECT_FALSE(debug->header("Content-Type"));
    EXPECT_EQ(debug->header("Content-Length"), "0");
  }
}

TEST_F(ServingExporter, AnswersPipelinedRequestsInOrder) {
  start();
  auto connection = connect();
  ASSERT_TRUE(connection);
  connection->send(
      "GET //metrics HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /x/../debug?a=1 HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /./ HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /favicon.ico HTTP/1.1\r\nHost: h\r\n\r\n"
      "HEAD /metrics/ HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /%6Detrics?x=1 HTTP/1.1\r\nHost: h\r\n\r\n");
  // Expected answers, in the order the requests were sent. Unclean paths are redirected with their
  // query kept, so "/x/../debug?a=1" leads to "/debug?a=1". "/metrics/" is not the metrics route
  // and gets 404. "%6D" decodes to "m", so the last request is served as /metrics without a
  // redirect. A location of nullopt means the header must be absent.
  struct Expected {
    int status;
    std::optional<std::string> location;
    std::string body;
    bool head = false;
  } expected[] = {
      {301, "/metrics", ""},
      {301, "/debug?a=1", ""},
      {301, "/", ""},
      {404, std::nullopt, "404 page not found\n"},
      {404, std::nullopt, "", true},
      {200, std::nullopt, "the metrics page"},
  };
  for (const Expected& e : expected) {
    auto response = connection->readResponse(e.head);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, e.status);
    EXPECT_EQ(response->header("Location"), e.location);
    // This body is a marker, not literal text: the page's content varies, so its type and one
    // sample are checked instead. The gauge reads 1 because the request being answered counts
    // itself.
    if (e.body == "the metrics page") {
      EXPECT_EQ(response->header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
      EXPECT_NE(response->body.find("\nestate_exporter_scrapes_in_flight 1\n"), std::string::npos)
          << response->body;
    } else {
      EXPECT_EQ(response->body, e.body);
    }
    if (e.status == 404) {
      EXPECT_EQ(response->header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(response->header("X-Content-Type-Options"), "nosniff");
    }
  }
  // Six requests must give six answers and no stray bytes after them.
  EXPECT_EQ(connection->pending(), "");
}

TEST_F(ServingExporter, ServesHttp10ClientsAndLogsNothingPerRequest) {
  start();
  auto connection = connect();
  ASSERT_TRUE(connection);
  connection->send("GET / HTTP/1.0\r\n\r\n");
  auto response = connection->readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 308);
  // An HTTP/1.0 request that does not ask for keep-alive ends its connection once answered, so the
  // malformed request below needs a new one.
  EXPECT_TRUE(connection->waitForClose());

  auto broken = connect();
  broken->send("NOT HTTP\r\n\r\n");
  auto refused = broken->readResponse();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  // The two lines are the notice about the .env file and the start line, so neither the answered
  // request nor the malformed one added any.
  EXPECT_EQ(linesOf(run_->process->stdoutText()).size(), 2u) << run_->process->stdoutText();
  EXPECT_EQ(run_->process->stderrText(), "");
}

TEST_F(ServingExporter, ProbePathsAnswerWithoutCountingAsScrapesAndGiveWayToTheMetricsPath) {
  start({{"LOG_LEVEL", "debug"}});
  // The line comes as the listed tenants are being stored; /-/ready hears of them once stored.
  ASSERT_TRUE(run_->process->waitForStdoutLine("Successfully getting 0 tenants"));
  auto connection = connect();
  ASSERT_TRUE(connection);
  // Polls until the answer no longer speaks of the first listing, at most 100 times with 10 ms
  // between, so about a second of waiting. If the listing takes longer, the loop just ends and the
  // check of the ready body below fails.
  for (int i = 0; i < 100; ++i) {
    connection->send("GET /-/ready HTTP/1.1\r\nHost: x\r\n\r\n");
    auto answer = connection->readResponse();
    ASSERT_TRUE(answer);
    if (answer->body.find("the first tenant listing has not ended yet") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  connection->send(
      "GET /-/healthy HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /-/healthy HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /-/ready HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /-/ready HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /-/ready HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
      "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  auto healthy = connection->readResponse();
  auto healthyHead = connection->readResponse(true);
  auto ready = connection->readResponse();
  auto readyHead = connection->readResponse(true);
  auto post = connection->readResponse();
  auto page = connection->readResponse();
  ASSERT_TRUE(healthy && healthyHead && ready && readyHead && post && page);
  EXPECT_EQ(healthy->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(healthy->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(healthy->body, "estate-exporter is healthy\n");
  EXPECT_EQ(healthyHead->status, 200);
  // HEAD must state the length that GET would send, here the 27 bytes of the healthy text, line
  // feed included.
  EXPECT_EQ(healthyHead->header("Content-Length"), std::to_string(healthy->body.size()));
  // The shared stand-in lists no tenant: the first sweep, 10 s after start, makes it ready.
  EXPECT_EQ(ready->statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(ready->body,
            "estate-exporter is not ready: the first sweep over the 0 listed tenants has not ended yet\n");
  EXPECT_EQ(readyHead->status, 503);
  EXPECT_EQ(readyHead->body, "");
  // The probes take only GET and HEAD, and a refused method must be told which ones in the Allow
  // header.
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->header("Allow"), "GET, HEAD");
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Vary"), "Accept, Accept-Encoding");
  // Only the page itself counts, and it counts after its own answer.
  EXPECT_NE(page->body.find("\nestate_exporter_scrapes_total{code=\"200\"} 0\n"), std::string::npos)
      << page->body;
  // The build it comes from, as --version tells it.
  EXPECT_NE(page->body.find("\nestate_exporter_build_info{compiler=\"" + std::string(buildinfo::compiler()) +
                            "\",revision=\"" + std::string(buildinfo::revision()) + "\",version=\"" +
                            ESTATE_VERSION + "\"} 1\n"),
            std::string::npos)
      << page->body;

  // A metrics path on a probe path takes it; the other probe stays.
  run_.reset();
  start({{"METRICS_PATH", "/-/healthy"}});
  // The earlier connection belongs to the process that was replaced, so the new one needs its own.
  auto moved = connect();
  ASSERT_TRUE(moved);
  moved->send("GET /-/healthy HTTP/1.1\r\nHost: x\r\n\r\nGET /-/ready HTTP/1.1\r\nHost: x\r\n\r\n");
  auto metrics = moved->readResponse();
  auto probe = moved->readResponse();
  ASSERT_TRUE(metrics && probe);
  EXPECT_EQ(metrics->header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // 503 rather than 404 shows that the ready probe is still routed, though no sweep has ended yet.
  EXPECT_EQ(probe->status, 503);
}

TEST_F(ServingExporter, MetricsPathMovesTheRouteAndTheRedirect) {
  start({{"METRICS_PATH", "/prom"}});
  auto connection = connect();
  ASSERT_TRUE(connection);
  connection->send(
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /prom HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  auto redirect = connection->readResponse();
  auto page = connection->readResponse();
  auto old = connection->readResponse();
  ASSERT_TRUE(redirect && page && old);
  EXPECT_EQ(redirect->header("Location"), "/prom");
  EXPECT_EQ(page->status, 200);
  // The route moves rather than gaining a second name: the default path is no longer served.
  EXPECT_EQ(old->status, 404);
}

TEST_F(ServingExporter, StatusPageAndItsJsonBesideTheMetricsPageWhichWinsItsPath) {
  start({});
  auto connection = connect();
  ASSERT_TRUE(connection);
  connection->send(
      "GET /status HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /status?format=json HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
      "GET /status?state=bogus HTTP/1.1\r\nHost: x\r\n\r\n");
  auto page = connection->readResponse();
  auto json = connection->readResponse();
  auto refused = connection->readResponse();
  ASSERT_TRUE(page && json && refused);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
  // value_or turns a missing header into an empty text, so the search fails the test instead of
  // dereferencing an empty optional.
  EXPECT_NE(page->header("Content-Security-Policy").value_or("").find("default-src 'none'"),
            std::string::npos);
  EXPECT_NE(page->body.find("<a href=\"/metrics\">"), std::string::npos) << page->body;
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->header("Content-Type"), "application/json");
  // ESTATE_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
  // The search from position 0 checks only how the JSON begins.
  EXPECT_EQ(json->body.rfind("{\"exporter\":{\"version\":\"" ESTATE_VERSION "\"", 0), 0u) << json->body;
  EXPECT_EQ(refused->status, 400);

  // A metrics path of /status takes it.
  run_.reset();
  start({{"METRICS_PATH", "/status"}});
  auto moved = connect();
  ASSERT_TRUE(moved);
  // The query is one the status page would answer with JSON, so getting the text format proves
  // that the metrics page took the whole path.
  moved->send("GET /status?format=json HTTP/1.1\r\nHost: x\r\n\r\n");
  auto metrics = moved->readResponse();
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
}

TEST(ExporterAccept, RunningOutOfDescriptorsPausesAcceptingWithGrowingPauses) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes open descriptors of their own while checking, and report
  // false errors once none is left.
  GTEST_SKIP() << "not meaningful under sanitizers";
#endif
  int port = testsupport::freeTcpPort();
  Environment environment = exportertest::servingEnvironment(port);
  environment["LOG_LEVEL"] = "debug";
  // Each accepted connection costs the exporter a descriptor, so the 40 connections of a flood
  // cannot all be accepted under a limit of 24. Those left over wait in the kernel's queue, where
  // accepting them fails again and again.
  auto run = startExporter(environment, /*openFileLimit=*/24);
  ASSERT_TRUE(run->process);
  ASSERT_TRUE(run->process->waitForStdoutLine("Started successfully"));
  // The start-up tenant listing opens and frees descriptors of its own; a descriptor freed in
  // the middle of the flood would let one accept through and restart the pauses.
  ASSERT_TRUE(run->process->waitForStdoutLine("Successfully getting"));
  // Baseline for the last check of the test: even at debug level, the accept errors must add
  // nothing to standard output.
  size_t linesBeforeFlood = linesOf(run->process->stdoutText()).size();

  // The caller owns the returned connections, and the exporter stays short of descriptors as long
  // as they are held. Attempts that fail to connect are skipped.
  auto flood = [port] {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 40; ++i) {
      auto connection = RawConnection::open(port);
      if (connection) held.push_back(std::move(connection));
    }
    return held;
  };
  // Takes the last word of a notice: "...; retrying in 5ms" gives "5ms". Without any space, npos +
  // 1 wraps to 0 and the whole line is returned.
  auto pauseOf = [](const std::string& line) { return line.substr(line.rfind(' ') + 1); };

  std::vector<std::unique_ptr<RawConnection>> held = flood();
  // Four notices are needed to see the pause double from 5 to 10, 20 and 40 ms.
  std::vector<std::string> notices = run->process->waitForStderrLines("http: Accept error: ", 4);
  ASSERT_GE(notices.size(), 4u) << run->process->stderrText();
  EXPECT_THAT(
      notices[0],
      testing::MatchesRegex(
          R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} http: Accept error: accept tcp .*: )"
          R"(Too many open files; retrying in 5ms)"));
  EXPECT_EQ(pauseOf(notices[1]), "10ms");
  EXPECT_EQ(pauseOf(notices[2]), "20ms");
  EXPECT_EQ(pauseOf(notices[3]), "40ms");

  // Freed descriptors let accepting succeed again, and the pause starts over.
  held.clear();
  std::unique_ptr<RawConnection> probe;
  std::optional<testsupport::Response> answer;
  // One attempt may not be enough, since the exporter can still be in a pause or busy with the
  // connections just closed. An answer proves that an accept succeeded, which is what resets the
  // pause.
  for (int attempt = 0; attempt < 50 && !answer; ++attempt) {
    probe = RawConnection::open(port);
    if (probe && probe->send("GET /debug HTTP/1.1\r\nHost: x\r\n\r\n")) answer = probe->readResponse();
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Counts the notices so far, so that after[before] is the first one of the second flood: with 7
  // lines now, it is after[7]. This relies on standard error holding nothing but accept notices,
  // because every line is counted here while the wait below selects by text.
  size_t before = linesOf(run->process->stderrText()).size();
  held = flood();
  std::vector<std::string> after = run->process->waitForStderrLines("http: Accept error: ", before + 1);
  ASSERT_GT(after.size(), before);
  EXPECT_EQ(pauseOf(after[before]), "5ms");
  EXPECT_EQ(linesOf(run->process->stdoutText()).size(), linesBeforeFlood);  // nothing of this is logged
}

}  // namespace
