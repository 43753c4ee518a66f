// The transport against the stand-in: redirects (count, method, credentials), reading
// apart from sending, trusted roots.
#include <gtest/gtest.h>

#include "client_service_fixture.hpp"
#include "internal/transport.hpp"

namespace sophos::testing {
namespace {

class TransportTest : public ServiceTest {};

// Carries one credential and one ordinary header, so a redirect test can see that the first may be
// dropped while the second stays.
transport::Request get(const std::string& url) {
  transport::Request r{"GET", url, {}, std::nullopt};
  transport::SetHeader(r.headers, "Authorization", "Bearer secret-token");
  transport::SetHeader(r.headers, "Accept", "application/json");
  return r;
}

TEST_F(TransportTest, TenRedirectsAreFollowedTheEleventhFails) {
  for (int loops : {10, 11}) {
    SCOPED_TRACE(loops);
    const std::string faults = R"([{"host": "eu", "path": "/loop", "action": "redirect_loop", "count": )" +
                               std::to_string(loops) + "}]";
    ASSERT_NO_FATAL_FAILURE(Start(Scenario("[]", faults)));
    transport::Response answer = session().transport.Send(get(api().hostURL("eu") + "/loop"));
    if (loops == 10) {
      EXPECT_EQ(answer.sendError, "");
      EXPECT_EQ(answer.status, 401);  // the stand-in's own answer once the loop ends
      // The first request plus ten followed redirects make 11. With 11 loops the count is also 11,
      // because the eleventh redirect is received but not followed; that case differs in having an
      // error and status 0 instead of the final answer.
      EXPECT_EQ(api().requests("eu").size(), 11u);
    } else {
      EXPECT_NE(answer.sendError.find("stopped after 10 redirects"), std::string::npos) << answer.sendError;
      EXPECT_EQ(answer.status, 0);
      EXPECT_EQ(api().requests("eu").size(), 11u);
    }
  }
}

TEST_F(TransportTest, RedirectStatusDecidesMethodAndBody) {
  struct Case {
    int status;
    std::string method;
    bool keepsBody;
  };
  // The first three statuses turn the POST into a GET without a body, while 307 and 308 repeat
  // method and body unchanged.
  const Case cases[] = {{301, "GET", false},
                        {302, "GET", false},
                        {303, "GET", false},
                        {307, "POST", true},
                        {308, "POST", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string faults = R"([{"host": "eu", "path": "/from", "action": "redirect", "status": )" +
                               std::to_string(c.status) + R"(, "location": "/to"}])";
    ASSERT_NO_FATAL_FAILURE(Start(Scenario("[]", faults)));
    transport::Request post{"POST", api().hostURL("eu") + "/from", {}, std::string("a=1&b=2")};
    transport::SetHeader(post.headers, "Content-Type", "application/x-www-form-urlencoded");
    // Set by hand to the 7 bytes of "a=1&b=2", so that the last check can see the header go when
    // the body goes. A GET that kept it would announce a body that never comes.
    transport::SetHeader(post.headers, "Content-Length", "7");
    transport::Response answer = session().transport.Send(post);
    EXPECT_EQ(answer.sendError, "");
    auto sent = api().requests("eu");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].path, "/to");
    EXPECT_EQ(sent[1].method, c.method);
    EXPECT_EQ(sent[1].body, c.keepsBody ? "a=1&b=2" : "");
    EXPECT_EQ(sent[1].header("Content-Length").has_value(), c.keepsBody);
  }
}

TEST_F(TransportTest, AuthorizationFollowsOnlyToTheSameDomain) {
  struct Case {
    std::string from, to;
    bool keeps;
  };
  // The header survives when the new host is the old one or a subdomain of it. Going up to the
  // parent or across to a sibling drops it. The last pair shows that names are compared, not
  // addresses: both mean this machine, yet the header is dropped.
  const Case cases[] = {
      {"api.example.test", "api.example.test", true},
      {"api.example.test", "eu.api.example.test", true},
      {"eu.api.example.test", "api.example.test", false},
      {"api.example.test", "elsewhere.example.test", false},
      {"127.0.0.1", "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    const std::string faults = R"([{"host": "eu", "path": "/from", "action": "redirect", "status": 302,
                                   "location": "https://)" +
                               c.to + R"(:{port:eu}/to"}])";
    ASSERT_NO_FATAL_FAILURE(Start(Scenario("[]", faults)));
    const std::string livePort = std::to_string(api().port("eu"));
    std::vector<std::string> resolve;
    for (const char* name : {"api.example.test", "eu.api.example.test", "elsewhere.example.test"}) {
      resolve.push_back(std::string(name) + ":" + livePort + ":127.0.0.1");
    }
    ClientConfig named = config();
    named.resolve = resolve;
    Reconnect(named);
    transport::Response answer =
        session().transport.Send(get("https://" + c.from + ":" + livePort + "/from"));
    EXPECT_EQ(answer.sendError, "");
    auto sent = api().requests("eu");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].path, "/to");
    EXPECT_EQ(sent[1].header("Authorization").has_value(), c.keeps);
    EXPECT_EQ(sent[1].header("Accept"), "application/json");
  }
}

TEST_F(TransportTest, UntrustedCertificateFailsTheSend) {
  ASSERT_NO_FATAL_FAILURE(Start(Scenario()));
  // The trusted roots are read when the client is made.
  setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
  // The next Start sets the variable to a working file again, so the bad path does not outlast
  // this test for those that begin with Start.
  Reconnect(config());
  transport::Response answer = session().transport.Send(get(api().hostURL("eu") + "/x"));
  EXPECT_NE(answer.sendError, "");
  EXPECT_EQ(answer.status, 0);
  EXPECT_FALSE(answer.transient) << "a certificate that fails would fail again";
  EXPECT_TRUE(api().requests("eu").empty());
}

TEST_F(TransportTest, SlowHeadsFailTheSendSlowBodiesFailTheRead) {
  ASSERT_NO_FATAL_FAILURE(Start(Scenario("[]", R"([{"host": "eu", "path": "/slow", "delay": 3}])")));
  ClientConfig impatient = config();
  impatient.timings.callTimeLimit = std::chrono::milliseconds(800);
  Reconnect(impatient);
  transport::Response slowHead = session().transport.Send(get(api().hostURL("eu") + "/slow"));
  EXPECT_NE(slowHead.sendError, "");
  EXPECT_EQ(slowHead.readError, "");
  EXPECT_TRUE(slowHead.transient) << "the time limit may not be met by a second attempt";

  ASSERT_NO_FATAL_FAILURE(Start(Scenario("[]", R"([{"host": "eu", "path": "/cut", "action": "cut",
                                                     "status": 200, "body": "0123456789abcdef"}])")));
  transport::Response cut = session().transport.Send(get(api().hostURL("eu") + "/cut"));
  EXPECT_EQ(cut.sendError, "");
  EXPECT_NE(cut.readError, "");
  // The head arrived whole, so the status is 200 although the body broke off. A caller has to look
  // at readError as well as sendError and the status before it uses the body.
  EXPECT_EQ(cut.status, 200);
}

}  // namespace
}  // namespace sophos::testing
