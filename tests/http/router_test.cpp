#include "http/router.hpp"

#include <gtest/gtest.h>

#include "http/handlers.hpp"
#include "internal/url.hpp"
#include "support/fake_response_writer.hpp"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kMetricsPage = "metrics page";
const Headers kNotFoundHeaders = {{"Content-Type", "text/plain; charset=utf-8"},
                                  {"X-Content-Type-Options", "nosniff"}};
const std::string kNotFoundBody = "404 page not found\n";

// The routes as the exporter sets them up, with a stand-in for the metrics page and probes
// whose state is fixed.
http::Router exporterRouter(const std::string& metricsPath) {
  http::Router router;
  router.add(metricsPath,
             [](const http::Request&, http::ResponseWriter& writer) { writer.write(kMetricsPage); });
  router.add("/", http::indexRedirectHandler(metricsPath));
  router.add("/debug", http::debugHandler);
  router.add("/-/healthy", http::probeHandler([] { return http::ProbeState{true, "healthy"}; }));
  router.add("/-/ready", http::probeHandler([] { return http::ProbeState{false, "not ready: why"}; }));
  return router;
}

struct RouteCase {
  std::string metricsPath;
  std::string method;
  std::string target;
  int status;
  Headers headers;
  std::string body;
};

// The request the server builds from a request line: its target read by the server's parser
// (percent escapes and the absolute form included).
http::Request parsedRequest(const std::string& method, const std::string& target) {
  http::Request request;
  request.method = method;
  request.target = target;
  const std::optional<http::Target> parsed = http::parseTarget(target);
  if (parsed) {
    request.path = parsed->path;
    request.rawQuery = parsed->rawQuery;
    request.hasQuery = parsed->hasQuery;
  }
  return request;
}

void checkRoutes(const std::vector<RouteCase>& cases) {
  for (const RouteCase& c : cases) {
    http::Router router = exporterRouter(c.metricsPath);
    httptest::FakeResponseWriter writer;
    router.serve(parsedRequest(c.method, c.target), writer);
    std::string label = "METRICS_PATH=" + c.metricsPath + " " + c.method + " " + c.target;
    EXPECT_EQ(writer.status, c.status) << label;
    EXPECT_EQ(writer.headers, c.headers) << label;
    EXPECT_EQ(writer.body, c.body) << label;
  }
}

Headers redirectHeaders(const std::string& location, bool withType) {
  Headers headers = {{"Location", location}};
  if (withType) headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  return headers;
}

std::string anchor(const std::string& href) { return "<a href=\"" + href + "\">Permanent Redirect</a>.\n\n"; }

TEST(Router, DefaultRoutes) {
  checkRoutes({
      {"/metrics", "GET", "/", 308, redirectHeaders("/metrics", true), anchor("/metrics")},
      {"/metrics", "HEAD", "/", 308, redirectHeaders("/metrics", true), ""},
      {"/metrics", "POST", "/", 308, redirectHeaders("/metrics", false), ""},
      {"/metrics", "OPTIONS", "/", 308, redirectHeaders("/metrics", false), ""},
      {"/metrics", "get", "/", 308, redirectHeaders("/metrics", false), ""},  // methods are case-sensitive
      {"/metrics", "GET", "/?a=1", 308, redirectHeaders("/metrics", true), anchor("/metrics")},
      {"/metrics", "GET", "/debug", 200, {}, ""},
      {"/metrics", "POST", "/debug", 200, {}, ""},
      {"/metrics", "GET", "/metrics", 200, {}, kMetricsPage},
      {"/metrics", "DELETE", "/metrics", 200, {}, kMetricsPage},
      {"/metrics", "GET", "/metrics?x=1", 200, {}, kMetricsPage},
      {"/metrics", "GET", "/%6Detrics", 200, {}, kMetricsPage},
      {"/metrics", "GET", "http://host.example/metrics", 200, {}, kMetricsPage},
      {"/metrics", "GET", "/metrics/", 404, kNotFoundHeaders, kNotFoundBody},
      {"/metrics", "GET", "/debug/", 404, kNotFoundHeaders, kNotFoundBody},
      {"/metrics", "GET", "/Metrics", 404, kNotFoundHeaders, kNotFoundBody},
      {"/metrics", "GET", "/favicon.ico", 404, kNotFoundHeaders, kNotFoundBody},
      {"/metrics", "HEAD", "/favicon.ico", 404, kNotFoundHeaders, kNotFoundBody},
      {"/metrics", "GET", "/metrics.*", 404, kNotFoundHeaders, kNotFoundBody},
  });
}

TEST(Router, PathsNotInCleanFormAreRedirectedBeforeMatching) {
  checkRoutes({
      {"/metrics", "GET", "//metrics", 301, {{"Location", "/metrics"}}, ""},
      {"/metrics", "POST", "//metrics", 301, {{"Location", "/metrics"}}, ""},
      {"/metrics", "GET", "/x/../debug?a=1", 301, {{"Location", "/debug?a=1"}}, ""},
      {"/metrics", "GET", "/x/../debug?", 301, {{"Location", "/debug"}}, ""},
      {"/metrics", "GET", "/./", 301, {{"Location", "/"}}, ""},
      {"/metrics", "GET", "/metrics/./", 301, {{"Location", "/metrics/"}}, ""},
      {"/metrics", "GET", "/%2e%2e/debug", 301, {{"Location", "/debug"}}, ""},
      {"/metrics", "GET", "/a%20b//c?q=%20", 301, {{"Location", "/a%20b/c?q=%20"}}, ""},
      {"/metrics", "GET", "/x/..%2F%3F/", 301, {{"Location", "/%3F/"}}, ""},
      {"/metrics", "GET", "http://host.example", 301, {{"Location", "/"}}, ""},
  });
}

TEST(Router, MetricsPathVariants) {
  checkRoutes({
      // The metrics route comes first, so it takes "/" and no redirect is ever given.
      {"/", "GET", "/", 200, {}, kMetricsPage},
      {"/", "GET", "/debug", 200, {}, ""},
      {"/", "GET", "/metrics", 404, kNotFoundHeaders, kNotFoundBody},
      // It also comes before "/debug".
      {"/debug", "GET", "/debug", 200, {}, kMetricsPage},
      {"/debug", "GET", "/", 308, redirectHeaders("/debug", true), anchor("/debug")},
      // Without a leading slash the route never matches, but "/" still points at the path.
      {"metrics", "GET", "/", 308, redirectHeaders("/metrics", true), anchor("/metrics")},
      {"metrics", "GET", "/metrics", 404, kNotFoundHeaders, kNotFoundBody},
      {"/prom", "GET", "/", 308, redirectHeaders("/prom", true), anchor("/prom")},
      {"/prom", "GET", "/prom", 200, {}, kMetricsPage},
      {"/prom", "GET", "/metrics", 404, kNotFoundHeaders, kNotFoundBody},
      // A path not in clean form: "/" points at the clean form, which no route takes.
      {"/a//b", "GET", "/", 308, redirectHeaders("/a/b", true), anchor("/a/b")},
      {"/a//b", "GET", "/a//b", 301, {{"Location", "/a/b"}}, ""},
      {"/a//b", "GET", "/a/b", 404, kNotFoundHeaders, kNotFoundBody},
      // Bytes above 127 are escaped in the Location only; HTML characters in the body only.
      {"/m\xC3\xA9trics", "GET", "/", 308, redirectHeaders("/m%c3%a9trics", true), anchor("/m\xC3\xA9trics")},
      {"/m\xC3\xA9trics", "GET", "/m%C3%A9trics", 200, {}, kMetricsPage},
      {"/a\"<b>&'", "GET", "/", 308, redirectHeaders("/a\"<b>&'", true),
       anchor("/a&#34;&lt;b&gt;&amp;&#39;")},
      // Characters special in patterns match only themselves.
      {"/m.+", "GET", "/mxx", 404, kNotFoundHeaders, kNotFoundBody},
      {"/m.+", "GET", "/m.+", 200, {}, kMetricsPage},
      {"/m?x=1", "GET", "/", 308, redirectHeaders("/m?x=1", true), anchor("/m?x=1")},
      {"http://elsewhere.example/m", "GET", "/", 308, redirectHeaders("http://elsewhere.example/m", true),
       anchor("http://elsewhere.example/m")},
  });
}

TEST(Router, FirstMatchingRouteAnswers) {
  http::Router router;
  router.add("/same", [](const http::Request&, http::ResponseWriter& w) { w.write("first"); });
  router.add("/same", [](const http::Request&, http::ResponseWriter& w) { w.write("second"); });
  httptest::FakeResponseWriter writer;
  router.serve(httptest::makeRequest("GET", "/same"), writer);
  EXPECT_EQ(writer.body, "first");
}

TEST(Router, EmptyRouterAnswersNotFound) {
  http::Router router;
  httptest::FakeResponseWriter writer;
  router.serve(httptest::makeRequest("GET", "/"), writer);
  EXPECT_EQ(writer.status, 404);
  EXPECT_EQ(writer.body, kNotFoundBody);
}

const Headers kProbeHeaders = {{"Content-Type", "text/plain; charset=utf-8"},
                               {"X-Content-Type-Options", "nosniff"}};
const Headers kNotAllowedHeaders = {{"Content-Type", "text/plain; charset=utf-8"},
                                    {"X-Content-Type-Options", "nosniff"},
                                    {"Allow", "GET, HEAD"}};

TEST(Router, ProbePathsAnswerGetAndHeadWithTheirStateAndRefuseOtherMethods) {
  checkRoutes({
      {"/metrics", "GET", "/-/healthy", 200, kProbeHeaders, "healthy\n"},
      {"/metrics", "HEAD", "/-/healthy", 200, kProbeHeaders, "healthy\n"},  // the server drops the body
      {"/metrics", "GET", "/-/healthy?x=1", 200, kProbeHeaders, "healthy\n"},
      {"/metrics", "GET", "/-/ready", 503, kProbeHeaders, "not ready: why\n"},
      {"/metrics", "HEAD", "/-/ready", 503, kProbeHeaders, "not ready: why\n"},
      {"/metrics", "POST", "/-/healthy", 405, kNotAllowedHeaders, "405 method not allowed\n"},
      {"/metrics", "PUT", "/-/ready", 405, kNotAllowedHeaders, "405 method not allowed\n"},
      {"/metrics", "get", "/-/ready", 405, kNotAllowedHeaders, "405 method not allowed\n"},
      {"/metrics", "GET", "/-/healthy/", 404, kNotFoundHeaders, kNotFoundBody},
      {"/metrics", "GET", "/-/Ready", 404, kNotFoundHeaders, kNotFoundBody},
      {"/metrics", "GET", "/-/./ready", 301, {{"Location", "/-/ready"}}, ""},
      // The metrics page comes first, so a metrics path on a probe path takes it, any method.
      {"/-/healthy", "GET", "/-/healthy", 200, {}, kMetricsPage},
      {"/-/ready", "POST", "/-/ready", 200, {}, kMetricsPage},
      {"/-/ready", "GET", "/-/healthy", 200, kProbeHeaders, "healthy\n"},
  });
}

TEST(ProbeHandler, AsksForTheStateAtEachRequestAndNotForRefusedMethods) {
  int asked = 0;
  bool ok = false;
  http::Handler probe = http::probeHandler([&] {
    ++asked;
    return http::ProbeState{ok, ok ? "up" : "down"};
  });
  struct Step {
    const char* method;
    bool ok;
    int status;
    int asked;
  } steps[] = {
      {"GET", false, 503, 1}, {"GET", true, 200, 2}, {"DELETE", true, 405, 2}, {"HEAD", false, 503, 3}};
  for (const Step& step : steps) {
    ok = step.ok;
    httptest::FakeResponseWriter writer;
    probe(httptest::makeRequest(step.method, "/-/ready"), writer);
    EXPECT_EQ(writer.status, step.status) << step.method;
    EXPECT_EQ(asked, step.asked) << step.method;
  }
}

}  // namespace
