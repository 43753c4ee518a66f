// The client's pure rules: the login form, request kinds and URLs, header names, redirect
// and proxy rules, redaction of secrets.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "internal/login.hpp"
#include "internal/login_form.hpp"
#include "internal/login_state.hpp"
#include "internal/request.hpp"
#include "internal/session.hpp"
#include "internal/transport.hpp"
#include "sophos/listing.hpp"

namespace sophos {
namespace {

// A space becomes a plus sign, letters, digits and - _ . ~ stay as they are, and other bytes
// become a percent sign with two upper-case hex digits. Escaping works on bytes, so the two UTF-8
// bytes C3 A9 turn into %C3%A9. An empty value still leaves its key in the form.
TEST(LoginForm, KeysInByteOrderAndValuesEscapedAsQueryComponents) {
  struct Case {
    std::string id, secret, expected;
  };
  const Case cases[] = {
      {"abc", "def", "client_id=abc&client_secret=def&grant_type=client_credentials&scope=token"},
      {"id with space", "s3cr&t =+%/?#",
       "client_id=id+with+space&client_secret=s3cr%26t+%3D%2B%25%2F%3F%23&grant_type=client_credentials&"
       "scope=token"},
      {"A-Z_a.z~0", "\xC3\xA9\n",
       "client_id=A-Z_a.z~0&client_secret=%C3%A9%0A&grant_type=client_credentials&scope=token"},
      {"", "", "client_id=&client_secret=&grant_type=client_credentials&scope=token"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoginForm(c.id, c.secret), c.expected) << c.id;
}

TEST(RequestKinds, UrlsNamesAndPositions) {
  const std::string global = "https://global.example";
  struct Case {
    int64_t kind;
    std::string base;
    PagePosition position;
    std::string name, url;
  };
  // Kinds 1 and 2 count pages and kinds 3 and 4 follow keys. For tenants a page of 0 or a string
  // becomes page 1, while -2 passes through unchanged. Key kinds drop a number and an empty key
  // altogether. Unlike the login form, the key is not escaped, so a&b=c d appears as it is. Kind 4
  // with no base takes the global host.
  const Case cases[] = {
      {1, "", int64_t{3}, "get_tenants",
       "https://global.example/partner/v1/tenants?pageTotal=true&pageSize=100&page=3"},
      {1, "", int64_t{0}, "get_tenants",
       "https://global.example/partner/v1/tenants?pageTotal=true&pageSize=100&page=1"},
      {1, "", int64_t{-2}, "get_tenants",
       "https://global.example/partner/v1/tenants?pageTotal=true&pageSize=100&page=-2"},
      {1, "", std::string("k"), "get_tenants",
       "https://global.example/partner/v1/tenants?pageTotal=true&pageSize=100&page=1"},
      {2, "https://eu.example", int64_t{2}, "get_firewalls",
       "https://eu.example/firewall/v1/firewalls?pageTotal=true&pageSize=100&page=2"},
      {3, "https://eu.example", int64_t{1}, "get_endpoints",
       "https://eu.example/endpoint/v1/endpoints?pageTotal=true&pageSize=100"},
      {3, "https://eu.example", std::string(""), "get_endpoints",
       "https://eu.example/endpoint/v1/endpoints?pageTotal=true&pageSize=100"},
      {3, "https://eu.example", std::string("abc"), "get_endpoints",
       "https://eu.example/endpoint/v1/endpoints?pageTotal=true&pageSize=100&pageFromKey=abc"},
      {3, "https://eu.example", std::string("a&b=c d"), "get_endpoints",
       "https://eu.example/endpoint/v1/endpoints?pageTotal=true&pageSize=100&pageFromKey=a&b=c d"},
      {4, "", std::string("x"), "get_alerts",
       "https://global.example/common/v1/alerts?pageTotal=true&pageSize=100&pageFromKey=x"},
      {4, "", int64_t{7}, "get_alerts",
       "https://global.example/common/v1/alerts?pageTotal=true&pageSize=100"},
  };
  for (const Case& c : cases) {
    // The URL is built from the arguments alone, with no session or network; the last argument is
    // the base used when the case gives none.
    RawRequest raw = requestType{c.kind}.raw(c.base, c.position, global);
    EXPECT_EQ(raw.error, "") << c.url;
    EXPECT_EQ(raw.name, c.name) << c.url;
    EXPECT_EQ(raw.url, c.url);
    EXPECT_EQ(raw.method, "GET") << c.url;
  }
}

TEST(RequestKinds, RefusalsComeBeforeAnyRequest) {
  struct Case {
    int64_t kind;
    PagePosition position;
    std::string error;
  };
  // Only kinds 1 to 4 exist, so 0 and 9 lie just outside or beyond them. Of the types a position
  // can hold, only the integer and the string are accepted; a double, a bool and the unset state
  // are refused even where the kind is valid.
  const Case cases[] = {
      {9, int64_t{1}, "the request type '9' does not exist"},
      {0, std::string("k"), "the request type '0' does not exist"},
      {1, 2.5, "rawKey type is not supported"},
      {3, true, "rawKey type is not supported"},
      {2, std::monostate{}, "rawKey type is not supported"},
      // The position is judged before the kind.
      {9, std::monostate{}, "rawKey type is not supported"},
  };
  const Session session{ClientConfig{}};
  for (const Case& c : cases) {
    RawRequest raw = requestType{c.kind}.raw("https://eu.example", c.position, "");
    EXPECT_EQ(raw.error, c.error) << c.kind;
    // A refusal leaves the URL and the name blank, so a caller that overlooked the error would
    // find no half-built request to send.
    EXPECT_EQ(raw.url, "") << c.kind;
    EXPECT_EQ(raw.name, "") << c.kind;
    // request gives the same refusal, sends nothing (no base URL could be reached) and lives.
    EXPECT_EQ(request(session, requestType{c.kind}, "https://127.0.0.1:1", "t", c.position).error, c.error);
  }
}

// The first letter and each letter after a hyphen become upper case and the rest lower case, so
// 1abc-x9 turns into 1abc-X9 because a digit has no case. A name with a space is not a valid
// header name and is returned untouched.
TEST(HeaderNames, WrittenInCanonicalForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"x-tenant-id", "X-Tenant-Id"}, {"X-TENANT-ID", "X-Tenant-Id"},   {"content-type", "Content-Type"},
      {"accept", "Accept"},           {"X-Partner-ID", "X-Partner-Id"}, {"a--b", "A--B"},
      {"bad name", "bad name"},       {"1abc-x9", "1abc-X9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(transport::CanonicalHeaderName(in), out) << in;
}

TEST(Redirects, CredentialsFollowOnlyToTheSameHostOrASubdomain) {
  struct Case {
    std::string from, to;
    bool keeps;
  };
  // A subdomain must end in a dot followed by the whole original host. evilapi.example.test ends
  // in the same letters but without the dot, and is refused. The parent domain is refused too, and
  // an address has no subdomains, so x.::1 does not count as one of ::1.
  const Case cases[] = {
      {"api.example.test", "api.example.test", true},
      {"api.example.test", "API.Example.Test", true},
      {"api.example.test", "eu.api.example.test", true},
      {"api.example.test", "a.b.api.example.test", true},
      {"api.example.test", "example.test", false},
      {"api.example.test", "evilapi.example.test", false},
      {"api.example.test", "api.example.test.evil", false},
      {"127.0.0.1", "localhost", false},
      {"::1", "x.::1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transport::KeepsCredentialsOnRedirect(c.from, c.to), c.keeps) << c.from << " -> " << c.to;
  }
}

TEST(Proxies, FromTheEnvironmentButNeverForTheLocalHost) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string scheme, host, proxy, noProxy;
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", "http://p:3128"}}, "https", "api.example", "http://p:3128", ""},
      {{{"https_proxy", "http://low:1"}}, "https", "api.example", "http://low:1", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
       "https",
       "api.example",
       "http://up:1",
       ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "https", "api.example", "", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "api.example", "http://p:1", ""},
      {{{"http_proxy", "http://p:2"}}, "http", "api.example", "http://p:2", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".example"}},
       "https",
       "api.example",
       "http://p:1",
       ".example"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a"}, {"no_proxy", "b"}},
       "https",
       "x",
       "http://p:1",
       "a"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", "localhost", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", "LOCALHOST", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", "127.0.0.1", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", "127.8.9.10", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", "[::1]", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", "::ffff:127.0.0.1", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", "128.0.0.1", "http://p:1", ""},
      {{}, "https", "api.example", "", ""},
  };
  for (const Case& c : cases) {
    // The environment is passed in as a function, so the cases do not touch the variables of the
    // test process. A variable that is not set reads as an empty string.
    auto lookup = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    transport::ProxyChoice choice = transport::ChooseProxy(c.scheme, c.host, lookup);
    EXPECT_EQ(choice.proxy, c.proxy) << c.scheme << "://" << c.host;
    EXPECT_EQ(choice.noProxy, c.noProxy) << c.scheme << "://" << c.host;
  }
}

TEST(Redaction, TokensAndTheClientSecretNeverReachALogLine) {
  ClientConfig configuration;
  // The space and the ampersand give this secret two spellings, the plain one and the pa+ss%26word
  // of the login form, and both must be replaced because a server may echo back the form it
  // received.
  configuration.ClientSecret = "pa ss&word";
  Session session(configuration);
  // The token is stored directly, so that redaction can be tested without any login.
  session.login.LoginToken.Store("tok-current");
  struct Case {
    std::string body, expected;
  };
  // Token fields are found by name, whatever the case, and the spacing around the colon is kept.
  // An escaped quote does not end the value, or the ef of the second body would be left behind. A
  // value with no closing quote is replaced up to the end of the text, as happens with a truncated
  // body.
  const Case cases[] = {
      {R"({"errorCode":"x","message":"bad"})", R"({"errorCode":"x","message":"bad"})"},
      {R"({"access_token":"abc","refresh_token" : "d\"ef","x":1})",
       R"({"access_token":"[redacted]","refresh_token" : "[redacted]","x":1})"},
      {R"({"Access_Token":"abc"})", R"({"Access_Token":"[redacted]"})"},
      {"secret was pa ss&word or pa+ss%26word", "secret was [redacted] or [redacted]"},
      {"Bearer tok-current expired", "Bearer [redacted] expired"},
      {R"({"access_token":"unterminated)", R"({"access_token":"[redacted])"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactSecrets(session, c.body), c.expected) << c.body;
  // A call's own token is cleared too, when a renewal has replaced it since the call went out.
  EXPECT_EQ(RedactSecrets(session, "tok-old and tok-current", "tok-old"), "[redacted] and [redacted]");
  EXPECT_EQ(RedactSecrets(session, "tok-old", ""), "tok-old");
  const Session withoutSecrets{ClientConfig{}};
  EXPECT_EQ(RedactSecrets(withoutSecrets, "nothing to hide"), "nothing to hide");
}

// Only the error of a 403 answer counts as the tenant refusing access: the status page tells
// it apart from every other failure of a listing.
TEST(ForbiddenError, RecognisesOnlyTheRefusalsOwnText) {
  // The whole text has to fit: a lower-case request name, the fixed words, and a tenant between
  // quotes that ends the message. A quote inside the tenant is allowed, as in it's. A 502 whose
  // body quotes a refusal is rejected since other words follow the name, and a single quote at the
  // end cannot serve as both the opening and the closing one.
  const struct {
    std::string error;
    bool forbidden;
  } cases[] = {
      {"get_firewalls: API return forbidden (403) for 't-1'", true},
      {"get_alerts: API return forbidden (403) for ''", true},
      {"get_endpoints: API return forbidden (403) for 'it's'", true},
      {"get_firewalls: '502' is bad status code, result : get_firewalls: API return forbidden (403) for 'x'",
       false},
      {"get_firewalls: '403' is bad status code, result : no", false},
      {"get_endpoints: error making http request: Get \"https://x\": timeout", false},
      {"'BaseURL' or 'TenantID' can't be empty when getting Firewalls", false},
      {": API return forbidden (403) for 't'", false},
      {"Get_firewalls: API return forbidden (403) for 't'", false},
      {"get_firewalls: API return forbidden (403) for 't", false},
      {"get_firewalls: API return forbidden (403) for '", false},
      {"unexpected end of JSON input", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsForbidden(c.error), c.forbidden) << c.error;
}

}  // namespace
}  // namespace sophos
