// Login against the stand-in: the token and whoami calls as sent, and renewal while data
// requests run.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "client_service_fixture.hpp"
#include "internal/login.hpp"
#include "internal/request.hpp"
#include "sophos/client.hpp"

namespace sophos::testing {
namespace {

// Checks the login and its renewal: what the token and whoami calls send, which answers are
// accepted, and how often a renewal runs. The token call comes first, because whoami carries its
// token; both results are kept in the session, where data requests read them while a renewal may
// be replacing them. The timed tests count calls to the identity host and stop between two
// renewals, so that a small delay does not change the count. The last test checks the shared text
// alone, with one writer and one reader.
class LoginTest : public ServiceTest {};

const std::string kOneTenant = R"([{"id": "t-1", "name": "One", "host": "eu", "firewalls": [{"id": "f"}],
                                    "endpoints": [{"id": "e"}]}])";

// The token is read from the session and then looked for in the whoami header, which ties the two
// calls together without fixing the token's value.
TEST_F(LoginTest, TokenAndWhoamiCallsAsSent) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario()));
  EXPECT_EQ(session().login.PartnerID.Load(), kPartnerID);
  const std::string token = session().login.LoginToken.Load();
  EXPECT_TRUE(token.starts_with("tok-")) << "the stand-in's token was not stored";

  auto identity = api().requests("identity");
  // Guards the index below: identity[0] may be read only if there is a call.
  ASSERT_EQ(identity.size(), 1u);
  // Form encoding turns the spaces of the secret into plus signs, & into %26 and = into %3D. Left
  // as they are, the last two would split the secret into further fields.
  const std::string form =
      "client_id=client-0001&client_secret=s3cret+with+spaces+%26+more%3D&grant_type=client_credentials&"
      "scope=token";
  EXPECT_EQ(identity[0].method, "POST");
  EXPECT_EQ(identity[0].path, "/api/v2/oauth2/token");
  EXPECT_EQ(identity[0].body, form);

  auto whoami = api().requests("global");
  ASSERT_EQ(whoami.size(), 1u);
  EXPECT_EQ(whoami[0].method, "GET");
  EXPECT_EQ(whoami[0].path, "/whoami/v1");
  EXPECT_EQ(whoami[0].body, "");

  // One header to check on one recorded call. A value of nullopt means that the header must be
  // absent, which differs from present but empty.
  struct Expect {
    const fakeapi::Recorded* call;
    std::string header;
    std::optional<std::string> value;
  };
  // The token call must carry no Authorization, as there is no token yet, and whoami no
  // X-Partner-ID, as its answer is what supplies the partner ID.
  const Expect expected[] = {
      {&identity[0], "Content-Type", "application/x-www-form-urlencoded"},
      {&identity[0], "Accept", "application/json"},
      {&identity[0], "Content-Length", std::to_string(form.size())},
      {&identity[0], "Authorization", std::nullopt},
      {&identity[0], "Expect", std::nullopt},
      {&identity[0], "User-Agent", std::string("estate-exporter/") + ESTATE_VERSION},
      {&identity[0], "Accept-Encoding", "gzip"},
      {&whoami[0], "Accept", "application/json"},
      {&whoami[0], "Authorization", "Bearer " + token},
      {&whoami[0], "Content-Type", std::nullopt},
      {&whoami[0], "X-Partner-ID", std::nullopt},
      {&whoami[0], "User-Agent", std::string("estate-exporter/") + ESTATE_VERSION},
  };
  for (const Expect& e : expected) {
    EXPECT_EQ(e.call->header(e.header), e.value) << e.call->path << " " << e.header;
  }
}

TEST_F(LoginTest, AnyStatusFrom200To299IsAccepted) {
  // 299 is the upper end of the range and 201 a value inside it other than the usual 200.
  for (int status : {201, 299}) {
    SCOPED_TRACE(status);
    const std::string faults = R"([{"host": "identity", "status": )" + std::to_string(status) +
                               R"(, "body": {"access_token": "issued-elsewhere"}},
           {"host": "global", "path": "/whoami/v1", "status": 200, "body": {"id": "partner-from-fault"}}])";
    // The faults replace both answers, so the values read back below can only have come from these
    // bodies.
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario("[]", faults)));
    EXPECT_EQ(session().login.LoginToken.Load(), "issued-elsewhere");
    EXPECT_EQ(session().login.PartnerID.Load(), "partner-from-fault");
    EXPECT_EQ(api().requests("global")[0].header("Authorization"), "Bearer issued-elsewhere");
  }
}

TEST_F(LoginTest, AnswerWithoutTokenStoresTheEmptyToken) {
  const std::string faults = R"([{"host": "identity", "status": 200, "body": {"token_type": "bearer"}},
       {"host": "global", "path": "/whoami/v1", "status": 200, "body": {"id": "p"}}])";
  ASSERT_NO_FATAL_FAILURE(Start(Scenario("[]", faults)));
  // Stored beforehand so that an empty token afterwards shows that the login overwrote the old one
  // and did not merely leave it unset.
  session().login.LoginToken.Store("previous");
  LoginOnce(session());
  EXPECT_EQ(session().login.LoginToken.Load(), "");
  // The login goes on to whoami even with no token, and the header then ends after "Bearer" and
  // its space.
  EXPECT_EQ(api().requests("global")[0].header("Authorization"), "Bearer ");
}

TEST_F(LoginTest, RenewalReplacesTheTokenWhileRequestsRun) {
  const std::string tenants = R"([{"id": "t-1", "name": "One", "host": "eu", "firewalls": [{"id": "f"}]}])";
  timings.renewalPeriod = std::chrono::milliseconds(400);
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(tenants)));
  const std::string first = session().login.LoginToken.Load();
  const std::string base = api().hostURL("eu");

  // Written by one thread and read by another, hence atomic; plain variables would be a data race.
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, done{0};
  auto worker = [&](requestType kind, std::string tenant) {
    while (!stop) {
      // A kind with the value 1 is sent without a base URL, the other with the regional one. The
      // explicit int64_t makes the position a page number and not a key.
      Fetched f = request(session(), kind, kind.value == 1 ? "" : base, tenant, PagePosition{int64_t{1}});
      if (!f.error.empty()) ++failures;
      ++done;
    }
  };
  {
    const auto start = std::chrono::steady_clock::now();
    // The first renewal is given as a point in time measured from start, the same point the sleep
    // below counts from, so the two keep step.
    RenewalTask renewal{session(), start + std::chrono::milliseconds(400)};
    std::thread a(worker, kGetTenants, ""), b(worker, kGetFirewalls, "t-1");
    // 1400 ms lies halfway between the renewals at 1200 and 1600 ms, which leaves 200 ms of slack
    // on either side.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(1400));
    // The workers must be told to stop before they are joined, or join would wait forever; and
    // they must be joined before the scope ends, because destroying a running std::thread
    // terminates the program.
    stop = true;
    a.join();
    b.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(done.load(), 4);
  EXPECT_NE(session().login.LoginToken.Load(), first);

  // Three renewals (at 400, 800 and 1200 ms) besides the first login.
  EXPECT_EQ(api().requests("identity").size(), 4u);
  // A set, so repeated use of a token counts once. Two entries are enough: the first token and one
  // that a renewal brought.
  std::set<std::string> bearers;
  for (const auto& r : dataRequests()) bearers.insert(r.header("Authorization").value_or(""));
  EXPECT_GE(bearers.size(), 2u) << "data requests never picked up a renewed token";
  EXPECT_TRUE(bearers.count("Bearer " + first));
}

TEST_F(LoginTest, ASecondLoginStartsTheRenewalOverAndTheRenewalEndsWithTheClient) {
  ASSERT_NO_FATAL_FAILURE(Start(Scenario()));
  ClientConfig configuration = config();
  configuration.timings.renewalPeriod = std::chrono::milliseconds(300);
  {
    // The inner scope ends the client, and with it the renewal, before the calls are counted.
    Client client(configuration);
    client.Login();
    client.Login();
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  }
  // Both logins, then renewals at 300, 600 and 900 ms after the second: one renewal task, on
  // the second login's rhythm.
  const size_t calls = api().requests("identity").size();
  // Two logins and three renewals. Had the first login's task lived on beside the second, its own
  // three renewals would have made it 8.
  EXPECT_EQ(calls, 5u);
  // Longer than the period of 300 ms, so a renewal still running would make at least one more call
  // in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(api().requests("identity").size(), calls) << "the renewal outlived its client";
}

// In the driver program: the first login, then the renewals of the client's task.
TEST_F(LoginTest, RenewalRunsOnAFixedPeriod) {
  ASSERT_NO_FATAL_FAILURE(Start(Scenario(kOneTenant)));
  // 1050 ms falls between the renewals at 900 and 1200 ms, so three have started and a fourth has
  // not.
  fakeapi::RunResult run = RunDriver({"renew", "300", "1050"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The first login, then renewals at 300, 600 and 900 ms, each a token call then a whoami
  // call (the last whoami may still be on its way when the driver stops).
  EXPECT_EQ(api().requests("identity").size(), 4u);
  EXPECT_GE(api().requests("global").size(), 3u);
  EXPECT_LE(api().requests("global").size(), 4u);
}

// A reader must get one stored value or the other, never a mixture of both.
TEST(LoginValues, ReadersSeeOnlyWholeValues) {
  SharedText text;
  // The lengths differ as well as the letters, so a text with the size of one value and the
  // content of the other would match neither.
  const std::string a(1000, 'a'), b(3000, 'b');
  // Stored before the reader starts; otherwise its first look could find the empty text and count
  // it as torn.
  text.Store(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    // Alternates the values, so that each store changes both length and content.
    for (int i = 0; i < 20000; ++i) text.Store(i % 2 ? a : b);
    stop = true;
  });
  std::thread reader([&] {
    while (!stop) {
      std::string seen = text.Load();
      if (seen != a && seen != b) ++torn;
    }
  });
  // Both threads have to be finished before torn is read, or a late count could be missed.
  writer.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace sophos::testing
