// Answers that say when to come back: reading Retry-After, the rule that decides whether a
// call is sent again, the waits, and the report of every exchange to the call observer.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_service_fixture.hpp"
#include "internal/call.hpp"
#include "internal/listings.hpp"
#include "internal/login.hpp"
#include "internal/retry_after.hpp"
#include "log/log.hpp"
#include "support/log_capture.hpp"

namespace sophos::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2024-03-01 12:00:00 UTC.
const system_clock::time_point kNow = std::chrono::sys_days(std::chrono::year{2024} / 3 / 1) + 12h;

// The clock is passed in as kNow, noon on 1 March 2024, so a date gives a fixed delay: 12:00:30
// less 12:00:00 is 30 s. An empty result means the value could not be read, which differs from 0s,
// a readable request to come back at once.
TEST(RetryAfter, DelaySecondsAndHttpDatesInEachForm) {
  struct Case {
    std::string value;
    std::optional<seconds> delay;
  } cases[] = {
      {"0", 0s},
      {"2", 2s},
      {"60", 60s},
      {"61", 61s},
      {"007", 7s},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      // The three date forms, 30 s ahead.
      {"Fri, 01 Mar 2024 12:00:30 GMT", 30s},
      {"Friday, 01-Mar-24 12:00:30 GMT", 30s},
      {"Fri Mar  1 12:00:30 2024", 30s},
      {"Fri Mar 01 12:00:30 2024", 30s},
      {"Fri, 01 Mar 2024 12:01:00 GMT", 60s},
      // A date in the past, or now, means now.
      {"Fri, 01 Mar 2024 12:00:00 GMT", 0s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
      // Not dates: another zone, lower-case names, no such day, fields missing or too wide.
      {"Fri, 01 Mar 2024 12:00:30 UTC", std::nullopt},
      {"fri, 01 Mar 2024 12:00:30 GMT", std::nullopt},
      {"Fri, 01 mar 2024 12:00:30 GMT", std::nullopt},
      {"Fri, 30 Feb 2024 12:00:30 GMT", std::nullopt},
      {"Fri, 01 Mar 2024 24:00:30 GMT", std::nullopt},
      {"Fri, 1 Mar 2024 12:00:30 GMT", std::nullopt},
      {"Fri, 01 Mar 2024 12:00:30 GMT ", std::nullopt},
      {"Fri, 01 Mar 2024 12:00 GMT", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RetryDelay(c.value, kNow), c.delay) << "'" << c.value << "'";
  // Too many digits for any clock is still a number of seconds: a very long one.
  std::optional<seconds> huge = RetryDelay("123456789012345678901234567890", kNow);
  // The value is dereferenced on the next line, so an empty result has to end the test here.
  ASSERT_TRUE(huge);
  // Being above the longest wait is what matters: the rule then declines to retry, just as it does
  // for 61 s. A number that wrapped round could come out small and be waited for.
  EXPECT_GT(*huge, RetryRule{}.longestWait);
}

// The year is first taken in the century of kNow and moved back a hundred years if it lies more
// than 50 years ahead. So 94 gives 2094, which is 70 years ahead, and becomes 1994, while 74 gives
// 2074, exactly 50 ahead, and stays.
TEST(RetryAfter, TwoDigitYearsLandWithinFiftyYearsAhead) {
  using std::chrono::sys_days;
  using std::chrono::year;
  struct Case {
    std::string text;
    year expected;
  } cases[] = {
      {"Sunday, 06-Nov-94 08:49:37 GMT", year{1994}},
      {"Monday, 01-Jan-74 00:00:00 GMT", year{2074}},   // 50 years ahead of 2024
      {"Tuesday, 01-Jan-75 00:00:00 GMT", year{1975}},  // 51 years ahead: the past century
      {"Wednesday, 01-Mar-24 00:00:00 GMT", year{2024}},
  };
  // The day name has to be a real one but is not checked against the date: 1 March 2024 was a
  // Friday, yet the case that calls it Wednesday is still read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto date = ParseHTTPDate(c.text, kNow);
    ASSERT_TRUE(date);
    EXPECT_EQ(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*date)).year(), c.expected);
  }
  // A long day name in the short form, and the other way round, are not dates.
  EXPECT_FALSE(ParseHTTPDate("Sunday, 06 Nov 1994 08:49:37 GMT", kNow));
  EXPECT_FALSE(ParseHTTPDate("Sun, 06-Nov-94 08:49:37 GMT", kNow));
}

using testsupport::countOf;
using testsupport::LogCapture;

// Waits of a thousandth of the real ones, so that no test sleeps for seconds.
class RetryTest : public ServiceTest {
 protected:
  // This runs before the test body, which is where Start is called, so a test can still choose
  // another scale ahead of its own Start. At this scale the longest wait the rule accepts, 60 s,
  // takes 60 ms.
  void SetUp() override { timings.retry.secondLasts = 1ms; }
};

// Each row gives one kind of failure and the number of copies that must arrive, which is one plus
// the retries. Statuses 408, 429, 500, 502, 503 and 504, a dropped connection and a cut body are
// sent again, with or without a readable Retry-After; a wait of more than 60 s stops that even for
// a 502. A success carrying Retry-After is not repeated.
TEST_F(RetryTest, OnlyAFailureASecondAttemptMightNotMeetIsSentAgain) {
  struct Case {
    std::string name;
    int status;
    std::optional<std::string> retryAfter;
    int answers;    // how many times the stand-in answers so before it answers normally
    size_t copies;  // how many times the call reaches the stand-in
    std::string action = "";
  } cases[] = {
      {"TooManyRequests", 429, "1", 1, 2},
      {"Unavailable", 503, "0", 1, 2},
      {"AMinuteIsStillWaitedOut", 429, "60", 1, 2},
      {"LongerIsNot", 429, "61", 1, 1},
      {"LongerIsNotEvenOnAServerError", 502, "3600", 1, 1},
      {"PastDateMeansNow", 503, "Sun, 06 Nov 1994 08:49:37 GMT", 1, 2},
      {"ThreeRetriesAtMost", 429, "0", 10, 4},
      {"ThreeRetriesAreEnough", 429, "0", 3, 4},
      {"WithoutRetryAfter", 429, std::nullopt, 1, 2},
      {"UnreadableRetryAfter", 503, "in a while", 1, 2},
      {"RequestTimeout", 408, std::nullopt, 1, 2},
      {"ServerError", 500, "1", 1, 2},
      {"BadGateway", 502, std::nullopt, 2, 3},
      {"GatewayTimeout", 504, std::nullopt, 1, 2},
      {"ServerErrorsFourTimes", 500, std::nullopt, 4, 4},
      {"ConnectionClosed", 200, std::nullopt, 1, 2, "drop"},
      {"BodyCutShort", 200, std::nullopt, 2, 3, "cut"},
      {"BadRequest", 400, std::nullopt, 1, 1},
      {"Unauthorized", 401, std::nullopt, 1, 1},
      {"NotFound", 404, std::nullopt, 1, 1},
      {"NotImplemented", 501, std::nullopt, 1, 1},
      {"NoContent", 204, std::nullopt, 1, 1},
      {"EvenASuccess", 200, "1", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The JSON object is left open here so that the optional headers and action can be appended;
    // the closing brace and bracket are added in the call to Start.
    std::string fault = R"({"host": "eu", "path": "/busy", "status": )" + std::to_string(c.status) +
                        R"(, "count": )" + std::to_string(c.answers) + R"(, "body": "come back later")";
    if (c.retryAfter) fault += R"(, "headers": {"Retry-After": ")" + *c.retryAfter + R"("})";
    if (!c.action.empty()) fault += R"(, "action": ")" + c.action + R"(")";
    ASSERT_NO_FATAL_FAILURE(Start(Scenario("[]", "[" + fault + "}]")));
    transport::Request busy{"GET", api().hostURL("eu") + "/busy", {}, std::nullopt};
    transport::Response answer = CallAPI(session(), "probe", busy);
    EXPECT_EQ(api().requests("eu").size(), c.copies);
    // The answer handed back is the last one: the stand-in's own (401, no token) once the
    // fault has run out, else the failing one.
    const bool faultRanOut = c.copies > static_cast<size_t>(c.answers);
    // With 429 answered once and two copies sent, 2 > 1 and the last answer is the 401. With 500
    // answered four times and four copies sent, 4 > 4 is false and the 500 itself is handed back.
    if (faultRanOut) {
      EXPECT_EQ(answer.status, 401);
      EXPECT_EQ(answer.sendError, "");
      EXPECT_EQ(answer.readError, "");
    } else if (c.action.empty()) {
      // Only faults that answer with a status can be compared this way; a dropped or cut exchange
      // has no complete answer to hold against the table.
      EXPECT_EQ(answer.status, c.status);
      // A 204 carries no body in HTTP, so the text given in the fault cannot come back with it.
      if (c.status != 204) {
        EXPECT_EQ(answer.body, "come back later");
      }
    }
  }
}

TEST_F(RetryTest, WaitsGrowFromHalfASecondAndEachAttemptIsLoggedOnce) {
  // A second of the rule lasts 40 ms: waits of 20-40, 40-80 and 80-160 ms.
  timings.retry.secondLasts = 40ms;
  // The fault has no count and lasts through all four attempts, which gives three waits to
  // measure.
  const std::string faults = R"([{"host": "eu", "path": "/down", "status": 502, "body": "bad gateway"}])";
  ASSERT_NO_FATAL_FAILURE(Start(Scenario("[]", faults)));
  // The capture is opened after Start, so that only lines logged from here on are counted.
  LogCapture log;
  transport::Response answer =
      CallAPI(session(), "probe", {"GET", api().hostURL("eu") + "/down", {}, std::nullopt});
  EXPECT_EQ(answer.status, 502);
  std::vector<fakeapi::Recorded> sent = api().requests("eu");
  ASSERT_EQ(sent.size(), 4u);
  // Without Retry-After the waits double from a lower bound of half a second: 0.5, 1 and 2 s of
  // the rule, times 0.04, give 20, 40 and 80 ms.
  const double lowest[] = {0.020, 0.040, 0.080};
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GE(sent[i].time - sent[i - 1].time, lowest[i - 1] - 0.002)
        << "attempt " << i + 1 << " came too soon";
  }
  const double total = sent.back().time - sent.front().time;
  // The scaled waits add up to 280 ms at most, which leaves a slow machine plenty of room.
  // Unscaled, they would take at least 3.5 s and fail here.
  EXPECT_LT(total, 2.0) << "waits far beyond the rule's";
  const std::string text = log.text();
  // Four attempts give three lines, because a line announces a retry and none follows the last
  // attempt.
  EXPECT_EQ(countOf(text, "[DBUG] "), 3u) << text;
  EXPECT_EQ(countOf(text, " probe: '502' answer, retrying in "), 3u) << text;
}

TEST_F(RetryTest, ATransportFailureIsLoggedWithItsError) {
  ASSERT_NO_FATAL_FAILURE(
      Start(Scenario("[]", R"([{"host": "eu", "path": "/gone", "action": "drop", "count": 1}])")));
  LogCapture log;
  transport::Response answer =
      CallAPI(session(), "probe", {"GET", api().hostURL("eu") + "/gone", {}, std::nullopt});
  // The error of the first attempt does not stay in the result: the second attempt was answered,
  // and only its outcome is handed back.
  EXPECT_EQ(answer.sendError, "");
  EXPECT_EQ(api().requests("eu").size(), 2u);
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, " probe: Get \""), 1u) << text;
  // The log shows the rule's seconds, not the time really slept. The first wait is drawn from half
  // a second to one second, hence a text that begins with 0. although the sleep is about a
  // millisecond.
  EXPECT_EQ(countOf(text, ", retrying in 0."), 1u) << text;
}

// A whole number is written without decimals and anything else with three, rounded. The choice is
// made before rounding: 1.0004 is not whole, so it becomes 1.000s and not 1s.
TEST(RetryWaitText, WholeSecondsAndMilliseconds) {
  EXPECT_EQ(SecondsText(0), "0s");
  EXPECT_EQ(SecondsText(30), "30s");
  EXPECT_EQ(SecondsText(0.5), "0.500s");
  EXPECT_EQ(SecondsText(1.0004), "1.000s");
  EXPECT_EQ(SecondsText(3.0456), "3.046s");
}

// Three endpoints at two to a page need a second request that carries pageFromKey. The fault
// matches on that key, so the first page passes and only the second is held up, twice.
TEST_F(RetryTest, AListingPageIsWaitedForAndAskedForAgainWithTheSameRequest) {
  const std::string tenants = R"([{"id": "t-1", "name": "One", "host": "eu",
    "endpoints": [{"id": "e1"}, {"id": "e2"}, {"id": "e3"}]}])";
  const std::string faults = R"([{"host": "eu", "path": "/endpoint/v1/endpoints", "query": "pageFromKey",
    "count": 2, "status": 503, "body": "busy", "headers": {"Retry-After": "30"}}])";
  timings.retry.secondLasts = 2ms;  // 30 s asked: 60 ms waited
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(tenants, faults, R"(, "endpoint_page_size": 2)")));
  LogCapture log;

  Listing<Endpoint> listed = GetEndpoints(session(), api().hostURL("eu"), "t-1");

  EXPECT_EQ(listed.error, "");
  EXPECT_EQ(listed.items.size(), 3u);
  std::vector<fakeapi::Recorded> sent = dataRequests("eu");
  ASSERT_EQ(sent.size(), 4u);  // the first page, then the second three times
  // Entry 1 is the first try at the second page, and entries 2 and 3 are its retries. Equal paths
  // and headers show that the key and the token were carried over and that the listing did not
  // begin again from the first page.
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(sent[i].path, sent[1].path);
    EXPECT_EQ(sent[i].headers, sent[1].headers);
    EXPECT_GE(sent[i].time - sent[i - 1].time, 0.060) << "the wait was not honoured";
  }
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "[DBUG] "), 2u) << text;
  // The text gives the 30 s that the server asked for, although the scaled wait lasts 60 ms.
  EXPECT_EQ(countOf(text, " get_endpoints: '503' answer, retrying in 30s\n"), 2u) << text;
}

TEST_F(RetryTest, TheLoginsTwoCallsAreWaitedForToo) {
  const std::string faults = R"([
    {"host": "identity", "count": 1, "status": 503, "body": "busy", "headers": {"Retry-After": "1"}},
    {"host": "global", "path": "/whoami/v1", "count": 2, "status": 429, "body": "slow down",
     "headers": {"Retry-After": "0"}}])";
  ASSERT_NO_FATAL_FAILURE(Start(Scenario("[]", faults)));
  LogCapture log;
  LoginOnce(session());
  EXPECT_EQ(session().login.PartnerID.Load(), kPartnerID);
  // One busy answer and one success make two token requests. On the global host two busy answers
  // and one success make three, so each call counts its own retries.
  EXPECT_EQ(api().requests("identity").size(), 2u);
  EXPECT_EQ(api().requests("global").size(), 3u);
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, " login: '503' answer, retrying in 1s\n"), 1u) << text;
  EXPECT_EQ(countOf(text, " whoami: '429' answer, retrying in 0s\n"), 2u) << text;
}

// A copy of what one CallReport said, with the request name held as a string of its own so that it
// can be read after the observer has returned. The status is empty when the exchange brought no
// HTTP answer.
struct Observed {
  std::string request;
  std::optional<long> status;
  std::chrono::nanoseconds duration;
};

// Collects reports under a lock, so that an observer may be called from one thread while another
// reads the list.
class ObservedCalls {
 public:
  // An observer that keeps what it hears here, for as long as this object lives.
  CallObserver observer() {
    // The lambda keeps a bare pointer to this object, so a client that holds the observer must be
    // replaced or gone before the object is destroyed. The test below ends by reconnecting without
    // it.
    return [this](const CallReport& report) {
      std::lock_guard guard(lock_);
      calls_.push_back({std::string(report.request), report.status, report.duration});
    };
  }
  // The list is returned by value, so the caller can walk through it without the lock while
  // further reports come in.
  std::vector<Observed> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::vector<Observed> calls_;
};

// Two calls for the login, three for the firewalls (page 1, page 2 refused with 429, page 2 again)
// and four for the dropped probe make nine reports. A retry is thus reported as an exchange of its
// own, not folded into one call.
TEST_F(RetryTest, EveryExchangeIsReportedWithItsNameOutcomeAndDuration) {
  const std::string tenants = R"([{"id": "t-1", "name": "One", "host": "eu",
    "firewalls": [{"id": "f1"}, {"id": "f2"}]}])";
  const std::string faults = R"([
    {"host": "eu", "path": "/firewall/v1/firewalls", "query": "page=2", "count": 1, "status": 429,
     "delay": 0.05, "headers": {"Retry-After": "0"}},
    {"host": "eu", "path": "/gone", "action": "drop"}])";
  ASSERT_NO_FATAL_FAILURE(Start(Scenario(tenants, faults, R"(, "firewall_page_size": 1)")));
  ObservedCalls observed;
  // The observer is part of the client's configuration, so it takes a new client to install it.
  // Login comes after Reconnect, which is why its two calls are the first to be heard.
  ClientConfig observing = config();
  observing.observer = observed.observer();
  Reconnect(observing);

  LoginOnce(session());
  Listing<Firewall> listed = GetFirewalls(session(), api().hostURL("eu"), "t-1");
  ASSERT_EQ(listed.error, "");
  ASSERT_EQ(listed.items.size(), 2u);
  transport::Response dropped =
      CallAPI(session(), "probe", {"GET", api().hostURL("eu") + "/gone", {}, std::nullopt});
  ASSERT_NE(dropped.sendError, "");

  std::vector<Observed> calls = observed.calls();
  // The dropped call is sent four times, and each attempt is reported.
  ASSERT_EQ(calls.size(), 9u);
  // The order is that of the calls, which are made one after another on this thread. A dropped
  // connection has no status, so its entry is empty and not 0.
  const std::vector<std::pair<std::string, std::optional<long>>> expected = {
      {"login", 200},          {"whoami", 200},         {"get_firewalls", 200},
      {"get_firewalls", 429},  {"get_firewalls", 200},  {"probe", std::nullopt},
      {"probe", std::nullopt}, {"probe", std::nullopt}, {"probe", std::nullopt}};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].request, expected[i].first);
    EXPECT_EQ(calls[i].status, expected[i].second);
    EXPECT_GT(calls[i].duration, 0ns);
  }
  EXPECT_GE(calls[3].duration, 50ms);  // the slow busy answer, timed on its own

  // No observer: nothing more is reported.
  Reconnect(config());
  LoginOnce(session());
  // The login just made sent two more calls, so a count still at nine shows that the old observer
  // is no longer attached.
  EXPECT_EQ(observed.calls().size(), 9u);
}

// Through the driver program, where a busy answer that is not waited out ends the process.
class RetryFatalTest : public ServiceTest {};

// Each case runs the driver as a process of its own and judges it by exit code, output and the
// requests that arrived. Four 429 answers use up the attempts and end in exit code 1; after three,
// the fourth attempt is served and the code is 0. The cases ask for a wait of 0 or for one too
// long to be accepted, so no run has to sleep.
TEST_F(RetryFatalTest, BusyAnswersBeyondTheRuleAreFatalAsAnyOtherStatus) {
  const std::string tenants = R"([{"id": "t-1", "name": "One", "host": "eu", "firewalls": [{"id": "f"}]}])";
  struct Case {
    std::string name;
    std::string faults;
    std::vector<std::string> args;  // "{eu}" stands for the regional host's URL
    std::string host, path;         // where the busy answers came from
    size_t copies;                  // how many times the call reached the stand-in
    int exitCode;
    std::string output;  // a part of the output
  } cases[] = {
      {"FourTimesTooManyRequests",
       R"([{"path": "/firewall/v1/firewalls", "status": 429, "count": 4, "body": "slow down",
            "headers": {"Retry-After": "0"}}])",
       {"firewalls", "{eu}", "t-1"},
       "eu",
       "/firewall/v1/firewalls",
       4,
       1,
       "get_firewalls: '429' is bad status code, result : slow down\n"},
      {"ThreeTimesThenServed",
       R"([{"path": "/firewall/v1/firewalls", "status": 429, "count": 3, "body": "slow down",
            "headers": {"Retry-After": "0"}}])",
       {"firewalls", "{eu}", "t-1"},
       "eu",
       "/firewall/v1/firewalls",
       4,
       0,
       "items=1 error=\n"},
      {"WaitLongerThanAMinute",
       R"([{"path": "/partner/v1/tenants", "status": 503, "body": "maintenance",
            "headers": {"Retry-After": "3600"}}])",
       {"tenants"},
       "global",
       "/partner/v1/tenants",
       1,
       1,
       "get_tenants: '503' is bad status code, result : maintenance\n"},
      {"TokenBusyFourTimes",
       R"([{"host": "identity", "status": 503, "count": 4, "body": "identity busy",
            "headers": {"Retry-After": "0"}}])",
       {"login"},
       "identity",
       "/api/v2/oauth2/token",
       4,
       1,
       "Erreur pour la requete POST d'authentification, code : 503\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start(Scenario(tenants, c.faults)));
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "{eu}") a = api().hostURL("eu");
    }
    fakeapi::RunResult run = RunDriver(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    size_t copies = 0;
    // The host alone would count too much: the login's whoami call also goes to the global host,
    // beside the tenants request. A prefix is compared because the recorded path includes the
    // query.
    for (const auto& r : api().requests(c.host)) copies += r.path.starts_with(c.path);
    EXPECT_EQ(copies, c.copies);
  }
}

}  // namespace
}  // namespace sophos::testing
