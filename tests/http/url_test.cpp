#include "internal/url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CleanRequestPath, FollowsTheLexicalRules) {
  struct Case {
    const char* path;
    const char* clean;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/metrics", "/metrics"},
      {"//metrics", "/metrics"},
      {"/metrics/", "/metrics/"},
      {"/metrics//", "/metrics/"},
      {"/./", "/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../..//x", "/x"},
      {"/x/../debug", "/debug"},
      {"/a/b/../../..", "/"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"metrics", "/metrics"},
      {"a/../b/", "/b/"},
      {"/...", "/..."},
      {"/.hidden/..x", "/.hidden/..x"},
      {"/a//b", "/a/b"},
      {"/a b/%", "/a b/%"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::cleanRequestPath(c.path), c.clean) << '"' << c.path << '"';
}

TEST(CleanPath, DropsTheTrailingSlash) {
  EXPECT_EQ(http::cleanPath("/a/b/"), "/a/b");
  EXPECT_EQ(http::cleanPath("//"), "/");
  EXPECT_EQ(http::cleanPath(""), "/");
}

TEST(ParseTarget, SplitsPathAndQueryAndDecodesThePath) {
  struct Case {
    const char* target;
    bool valid;
    const char* path;
    const char* query;
    bool hasQuery;
  } cases[] = {
      {"/metrics", true, "/metrics", "", false},
      {"/metrics?x=1", true, "/metrics", "x=1", true},
      {"/metrics?", true, "/metrics", "", true},
      {"/%6Detrics", true, "/metrics", "", false},
      {"/a%2Fb", true, "/a/b", "", false},
      {"/a+b%20c", true, "/a+b c", "", false},
      {"/q?a=%zz&b=?", true, "/q", "a=%zz&b=?", true},  // the query is not decoded
      {"/%E2%82%AC", true, "/\xE2\x82\xAC", "", false},
      {"/x#y", true, "/x#y", "", false},
      {"http://example.com/debug?a=1", true, "/debug", "a=1", true},
      {"http://example.com", true, "", "", false},
      {"*", true, "*", "", false},
      {"/%", false, "", "", false},
      {"/%4", false, "", "", false},
      {"/%zz", false, "", "", false},
      {"/%4g", false, "", "", false},
      {"metrics", false, "", "", false},
      {"", false, "", "", false},
      {"http:/x", false, "", "", false},
  };
  for (const Case& c : cases) {
    std::optional<http::Target> target = http::parseTarget(c.target);
    ASSERT_EQ(target.has_value(), c.valid) << c.target;
    if (!target) continue;
    EXPECT_EQ(target->path, c.path) << c.target;
    EXPECT_EQ(target->rawQuery, c.query) << c.target;
    EXPECT_EQ(target->hasQuery, c.hasQuery) << c.target;
  }
}

TEST(Escaping, PathNonASCIIAndHTML) {
  EXPECT_EQ(http::escapePath("/a b/%/?#/\xE2\x82\xAC"), "/a%20b/%25/%3F%23/%E2%82%AC");
  EXPECT_EQ(http::escapePath("/AZaz09-._~$&+,/:;=@"), "/AZaz09-._~$&+,/:;=@");
  EXPECT_EQ(http::escapePath("/!*'()\"<>\\^`{|}"), "/%21%2A%27%28%29%22%3C%3E%5C%5E%60%7B%7C%7D");
  EXPECT_EQ(http::escapeNonASCII("/m\xC3\xA9tr ics?%41"), "/m%c3%a9tr ics?%41");
  EXPECT_EQ(http::escapeHTML(R"(/a&b<c>"d"'e')"), "/a&amp;b&lt;c&gt;&#34;d&#34;&#39;e&#39;");
}

TEST(AbsoluteRedirectTarget, CleansBarePathsAndLeavesURLsAlone) {
  struct Case {
    const char* target;
    const char* expected;
  } cases[] = {
      {"/metrics", "/metrics"},
      {"metrics", "/metrics"},
      {"/prom", "/prom"},
      {"/", "/"},
      {"", "/"},
      {"/a//b", "/a/b"},
      {"/a/./b/", "/a/b/"},
      {"/x/../y?a=1&b=/../", "/y?a=1&b=/../"},
      {"m?x=1", "/m?x=1"},
      {"//", "/"},
      {"///x//y", "/x/y"},
      {"/m\xC3\xA9trics", "/m\xC3\xA9trics"},
      {"http://other.example/metrics", "http://other.example/metrics"},
      {"HTTPS://x/../y", "HTTPS://x/../y"},
      {"//other.example/a/../b", "//other.example/a/../b"},
      {"mailto:me", "mailto:me"},
      {"1a:b", "1a:b"},        // a colon in the first segment of a relative path: not a URL
      {":x", ":x"},            // a scheme may not be empty
      {"/%zz/..", "/%zz/.."},  // not a URL
      {"/a\tb/..", "/a\tb/.."},
      {"1a/b:c/../d", "/1a/d"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::absoluteRedirectTarget(c.target), c.expected) << c.target;
}

}  // namespace
