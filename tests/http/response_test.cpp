/*
 * Checks the bytes that ResponseStream sends for an answer. A stream gets its send function from a
 * Wire, which collects the bytes or starts refusing them, and the tests read the result back with
 * takeResponse or a regular expression. Bodies up to kBufferLimit are held back until finish(), so
 * their length can be announced; a larger one sends the head early and fixes status and headers
 * from then on.
 */
#include "internal/response.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/raw_http.hpp"

namespace {

using http::kBufferLimit;

// Everything the answer sends, and a way to make the client vanish after some sends.
struct Wire {
  std::string bytes;
  int sends = 0;
  int failFrom = -1;  // the first send that fails; -1: none
  // The function keeps a pointer to this Wire, so the Wire must stay in place and outlive the
  // stream that uses it.
  http::SendFunction function() {
    return [this](std::string_view b) {
      // A refused send is not counted, so sends stays at failFrom and every later send fails as
      // well.
      if (failFrom >= 0 && sends >= failFrom) return false;
      ++sends;
      bytes.append(b);
      return true;
    };
  }
};

struct Case {
  std::string label;
  // 11 means HTTP/1.1 and 10 means HTTP/1.0.
  unsigned version;
  bool keepAlive;
  bool head;
  int status;  // 0: none set
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> writes;
  // What goes on the wire:
  std::string framing;  // "length", "chunked", "close" or "none"
  // For this and connection, std::nullopt means that the header must be absent.
  std::optional<std::string> contentLength;
  std::optional<std::string> connection;
  bool keeps;
};

TEST(ResponseStream, FramingFollowsSizeVersionAndMethod) {
  const std::string big(3 * kBufferLimit + 17, 'x');
  const std::string exact(kBufferLimit, 'y');
  // 10000 bytes in all: no single piece is over the limit, but together they are. The chunked
  // result expected for them needs kBufferLimit to be below 10000.
  std::vector<std::string> pieces(10, std::string(1000, 'z'));
  // HTTP/1.0 has no chunked coding, so its big answer can only end by closing, even though the
  // client asked to keep the connection. Connection is sent only when it departs from the
  // version's default: "close" for 1.1, "keep-alive" for 1.0.
  const std::vector<Case> cases = {
      {"small", 11, true, false, 0, {}, {"hel", "lo"}, "length", "5", std::nullopt, true},
      {"empty", 11, true, false, 200, {}, {}, "length", "0", std::nullopt, true},
      {"exactly the limit",
       11,
       true,
       false,
       0,
       {},
       {exact},
       "length",
       std::to_string(kBufferLimit),
       std::nullopt,
       true},
      {"one byte over", 11, true, false, 0, {}, {exact, "!"}, "chunked", std::nullopt, std::nullopt, true},
      {"big in pieces", 11, true, false, 0, {}, pieces, "chunked", std::nullopt, std::nullopt, true},
      {"big at once", 11, true, false, 0, {}, {big}, "chunked", std::nullopt, std::nullopt, true},
      {"client asked to close", 11, false, false, 0, {}, {"x"}, "length", "1", "close", false},
      {"chunked then close", 11, false, false, 0, {}, {big}, "chunked", std::nullopt, "close", false},
      {"1.0 keep-alive", 10, true, false, 0, {}, {"x"}, "length", "1", "keep-alive", true},
      {"1.0 big", 10, true, false, 0, {}, {big}, "close", std::nullopt, std::nullopt, false},
      {"1.0 plain", 10, false, false, 0, {}, {"x"}, "length", "1", std::nullopt, false},
      {"head with body", 11, true, true, 0, {}, {"hello"}, "none", "5", std::nullopt, true},
      {"head big", 11, true, true, 0, {}, {big}, "none", std::to_string(big.size()), std::nullopt, true},
      {"head without body", 11, true, true, 308, {}, {}, "none", std::nullopt, std::nullopt, true},
      {"no content", 11, true, false, 204, {}, {"ignored"}, "none", std::nullopt, std::nullopt, true},
      {"not modified", 11, true, false, 304, {}, {}, "none", std::nullopt, std::nullopt, true},
      {"framing headers are the server's",
       11,
       true,
       false,
       0,
       {{"Content-Length", "99"}, {"transfer-encoding", "gzip"}, {"Connection", "close"}},
       {"abc"},
       "length",
       "3",
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    Wire wire;
    http::ResponseStream response(wire.function(), c.version, c.keepAlive, c.head);
    for (const auto& [name, value] : c.headers) response.setHeader(name, value);
    if (c.status) response.writeHeader(c.status);
    std::string written;
    for (const std::string& piece : c.writes) {
      // A write succeeds even where the body is dropped, as for HEAD or 204, so a handler need not
      // treat those apart.
      EXPECT_TRUE(response.write(piece)) << c.label;
      written += piece;
    }
    EXPECT_TRUE(response.finish()) << c.label;
    EXPECT_EQ(response.keepsConnection(), c.keeps) << c.label;

    bool bodiless = c.head || c.status == 204 || c.status == 304;
    std::string bytes = wire.bytes;
    // The parser must be told about HEAD, since such an answer may announce a length with no body
    // after it. It takes the answer off the front of bytes, so a body sent by mistake would remain
    // and fail the next check.
    std::optional<testsupport::Response> parsed = testsupport::takeResponse(bytes, c.head, true);
    ASSERT_TRUE(parsed) << c.label << ": " << wire.bytes.substr(0, 300);
    EXPECT_EQ(bytes, "") << c.label << ": bytes after the answer";
    EXPECT_EQ(parsed->header("Content-Length"), c.contentLength) << c.label;
    EXPECT_EQ(parsed->header("Connection"), c.connection) << c.label;
    // Comparing the value alone could miss a second Content-Length, such as the handler's 99
    // beside the server's 3.
    EXPECT_EQ(parsed->headerCount("Content-Length"), c.contentLength ? 1u : 0u) << c.label;
    EXPECT_EQ(parsed->chunked, c.framing == "chunked") << c.label;
    EXPECT_EQ(parsed->untilClose, c.framing == "close") << c.label;
    EXPECT_EQ(parsed->body, bodiless ? "" : written) << c.label;
    EXPECT_FALSE(parsed->header("Content-Type")) << c.label;
    EXPECT_EQ(parsed->headerCount("Date"), 1u) << c.label;
  }
}

// The head waits for the body, so both leave together at finish(). The whole text is matched,
// which pins the order: the handler's headers first, then Date and Content-Length.
TEST(ResponseStream, SmallAnswerGoesOutInOneSendWithHeadersInOrder) {
  Wire wire;
  http::ResponseStream response(wire.function(), 11, true, false);
  response.setHeader("Location", "/metrics");
  response.setHeader("Content-Type", "text/html; charset=utf-8");
  response.setHeader("location", "/other");  // replaces the first, keeping its place
  response.writeHeader(308);
  response.writeHeader(500);  // only the first status counts
  response.write("<a>");
  response.finish();
  EXPECT_EQ(wire.sends, 1);
  static const std::regex expected(
      "HTTP/1\\.1 308 Permanent Redirect\r\n"
      "Location: /other\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n"
      "Content-Length: 3\r\n"
      "\r\n"
      "<a>");
  EXPECT_TRUE(std::regex_match(wire.bytes, expected)) << wire.bytes;
}

// In a value, CR and LF each become a space, hence the two spaces expected after "/a". A name
// holding a space or a line break drops its header altogether.
TEST(ResponseStream, HeaderValuesCannotStartNewLines) {
  Wire wire;
  http::ResponseStream response(wire.function(), 11, true, false);
  response.setHeader("Location", "/a\r\nSet-Cookie: x=1");
  response.setHeader("Bad Name", "v");
  response.setHeader("Evil\r\nName", "v");
  response.finish();
  std::string bytes = wire.bytes;
  auto parsed = testsupport::takeResponse(bytes, false, true);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header("Location"), "/a  Set-Cookie: x=1");
  EXPECT_FALSE(parsed->header("Set-Cookie"));
  EXPECT_EQ(parsed->headers.size(), 3u);  // Location, Date, Content-Length
}

TEST(ResponseStream, HeadersSetAfterTheHeadWentOutAreIgnored) {
  Wire wire;
  http::ResponseStream response(wire.function(), 11, true, false);
  // One byte over the limit forces the head out with status 200, before the late header and status
  // are set.
  response.write(std::string(kBufferLimit + 1, 'a'));
  response.setHeader("X-Late", "1");
  response.writeHeader(500);
  response.write("b");
  response.finish();
  std::string bytes = wire.bytes;
  auto parsed = testsupport::takeResponse(bytes, false, true);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->status, 200);
  EXPECT_FALSE(parsed->header("X-Late"));
  EXPECT_EQ(parsed->body, std::string(kBufferLimit + 1, 'a') + "b");
}

// The first two writes are sends 0 and 1; the third finds sends at 2 and is refused.
TEST(ResponseStream, WritesFailOnceTheClientIsGone) {
  Wire wire;
  wire.failFrom = 2;  // the head with the first chunk and one more chunk get through
  http::ResponseStream response(wire.function(), 11, true, false);
  std::string piece(kBufferLimit + 1, 'p');
  EXPECT_TRUE(response.write(piece));
  EXPECT_TRUE(response.write(piece));
  EXPECT_FALSE(response.write(piece));
  // One byte would fit in the buffer, yet it fails too: the stream remembers that the client is
  // gone.
  EXPECT_FALSE(response.write("x"));
  EXPECT_FALSE(response.finish());
  // False although the stream was made for a 1.1 client that wanted to keep the connection.
  EXPECT_FALSE(response.keepsConnection());
  EXPECT_EQ(wire.sends, 2);
}

// A code without a known phrase gets "status code" and its number, so the reason is not left
// empty.
TEST(StatusLine, KnownAndUnknownCodes) {
  EXPECT_EQ(http::statusLine(200), "HTTP/1.1 200 OK");
  EXPECT_EQ(http::statusLine(301), "HTTP/1.1 301 Moved Permanently");
  EXPECT_EQ(http::statusLine(308), "HTTP/1.1 308 Permanent Redirect");
  EXPECT_EQ(http::statusLine(404), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(http::statusLine(431), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(http::statusLine(599), "HTTP/1.1 599 status code 599");
}

}  // namespace
