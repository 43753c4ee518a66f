// Decoding rules, one table per rule: document shape, integers, texts, timestamps, key
// matching, nulls and wrong types.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "internal/decode.hpp"
#include "support/api_pages.hpp"
#include "support/record_printers.hpp"

namespace sophos {
namespace {

// The outcome of one decoding: error is empty on success, and only then do the tests look at
// value.
template <class Answer>
struct Decoded {
  std::string error;
  Answer value;
};

// Answer appears in no parameter, so each caller has to name it. Every call uses a new Decoder and
// a new value, so no case can see what an earlier one left behind.
template <class Answer>
Decoded<Answer> decode(std::string_view body) {
  Decoded<Answer> result;
  result.error = Decoder().Decode(body, result.value);
  return result;
}

// Wraps one endpoint object (JSON text) in a page of one item.
std::string endpointPage(std::string_view endpoint) { return testsupport::listPage({std::string(endpoint)}); }

// Wraps raw JSON text (already quoted, bytes as they are) as the login answer's message.
std::string loginMessage(std::string_view quotedText) {
  // The text is inserted without escaping, which lets a test put invalid bytes and odd escapes in
  // front of the decoder exactly as written.
  return std::string(R"({"message":)").append(quotedText).append("}");
}

// U+FFFD, the replacement character, in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(DecodeDocument, WholeBodyMustBeOneDocument) {
  struct Case {
    std::string name;
    std::string body;
    bool accepted;
    std::string message;  // expected Message when accepted
  };
  // JSON allows only space, tab, line feed and carriage return around a document, which is why the
  // form feed is refused. The syntax is checked even under keys that no field names, so `[1,]`
  // under "unknown" fails the body although its value would be skipped. A null document counts as
  // an empty record, while a list or a text at the top is an error.
  const std::vector<Case> cases = {
      {"empty body", "", false, ""},
      {"white space only", " \t\r\n ", false, ""},
      {"leading and trailing white space", " \n{\"message\":\"a\"} \t\r\n", true, "a"},
      {"trailing garbage", "{\"message\":\"a\"} x", false, ""},
      {"trailing comma", "{\"message\":\"a\"},", false, ""},
      {"two documents", "{\"message\":\"a\"}{\"message\":\"b\"}", false, ""},
      {"form feed is not white space", "{\"message\":\"a\"}\f", false, ""},
      {"unterminated object", "{\"message\":\"a\"", false, ""},
      {"syntax error inside an unknown key", "{\"unknown\":[1,],\"message\":\"a\"}", false, ""},
      {"bad literal inside an unknown key", "{\"unknown\":tru,\"message\":\"a\"}", false, ""},
      {"raw tab inside a text", "{\"message\":\"a\tb\"}", false, ""},
      {"unknown escape", "{\"message\":\"a\\xb\"}", false, ""},
      {"invalid byte outside texts", "{\"message\":\"a\"}\xFF", false, ""},
      {"null document leaves every field empty", "null", true, ""},
      {"array document", "[]", false, ""},
      {"text document", "\"access_token\"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode<returnLogin>(c.body);
    if (c.accepted) {
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.value.Message, c.message);
    } else {
      EXPECT_NE(got.error, "");
      // The message names the kind of answer, so a log line tells which call received the bad
      // body.
      EXPECT_NE(got.error.find("login answer"), std::string::npos) << got.error;
    }
  }
}

// For these six kinds an empty body is an error and not an answer without items, so a lost body
// cannot pass for an empty list.
TEST(DecodeDocument, EveryAnswerKindRefusesAnEmptyBody) {
  EXPECT_NE(decode<resultGetTenants>("").error, "");
  EXPECT_NE(decode<resultGetFirewalls>("").error, "");
  EXPECT_NE(decode<resultGetEndpoints>("").error, "");
  EXPECT_NE(decode<returnLogin>("").error, "");
  EXPECT_NE(decode<returnWhoami>("").error, "");
  EXPECT_NE(decode<resultGetAlerts>("").error, "");
}

TEST(DecodeDocument, DecodingResetsTheTarget) {
  resultGetEndpoints page;
  ASSERT_EQ(Decoder().Decode(endpointPage(R"({"id":"a"})"), page), "");
  // This second body has no items key, so nothing in it would overwrite the item from the first
  // decoding. The list is empty afterwards only because Decode clears the target before it fills
  // it, which lets a caller reuse one page object.
  ASSERT_EQ(Decoder().Decode(R"({"pages":{"nextKey":"k"}})", page), "");
  EXPECT_TRUE(page.Items.empty());
  EXPECT_EQ(page.Pages.NextKey, "k");
}

// However few answers a decoder may parse at once, every answer is decoded whole, the large
// after the small and the small after the large, by threads that wait their turn; buffers let
// go between rounds are made again when needed.
TEST(DecodeDocument, AnswersDecodedAtOnceTakeTurnsWithTheDecodersParsings) {
  // Every item gets an ID from its round and position, such as "r1-19" for the last of 20 items in
  // round 1, so a page mixed up with one from another round shows. The 200-letter host name makes
  // items large: 3000 of them come to more than 600,000 bytes.
  auto pageOf = [](int count, int round) {
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) {
      items.push_back(R"({"id":"r)" + std::to_string(round) + "-" + std::to_string(i) + R"(","hostname":")" +
                      std::string(200, 'h') + R"("})");
    }
    return testsupport::listPage(items);
  };
  // Six threads share one or two parsings, so at least four of them have to wait when all decode
  // at the same time.
  for (const std::size_t parsings : {1u, 2u}) {
    SCOPED_TRACE(parsings);
    const Decoder decoder(parsings);
    for (int round = 0; round < 2; ++round) {
      std::vector<std::future<std::string>> decoded;
      for (int thread = 0; thread < 6; ++thread) {
        // The async policy forces a real thread; the default one may put the work off until get(),
        // and then nothing would run at once. The loop variables are captured by value because
        // they change while the threads run. The decoder and pageOf are captured by reference and
        // outlive the futures, whose destructors wait for their threads.
        decoded.push_back(std::async(std::launch::async, [&decoder, &pageOf, round, thread] {
          // Problems are gathered as text and returned, so the expectations run on the test's own
          // thread and one thread can report several bad pages.
          std::string problems;
          // A page larger than any the parsings held before, between small ones.
          for (const int count : {1, thread == 0 ? 3000 : 20, 2}) {
            resultGetEndpoints page;
            const std::string error = decoder.Decode(pageOf(count, round), page);
            const std::string last = "r" + std::to_string(round) + "-" + std::to_string(count - 1);
            // The size is compared before back() is reached. As count is at least 1, back() is
            // never called on an empty list, even when the decoding failed.
            if (!error.empty() || page.Items.size() != static_cast<std::size_t>(count) ||
                page.Items.back().ID.view() != last) {
              problems += "page of " + std::to_string(count) + ": " + error + "; ";
            }
          }
          return problems;
        }));
      }
      for (auto& result : decoded) {
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "a decoding never got a parsing";
        EXPECT_EQ(result.get(), "");
      }
      // All six futures have been read by now, so no decoding is running when the buffers go.
      // Round 1 then has to decode with buffers made anew.
      decoder.ReleaseBuffers();
    }
  }
}

TEST(DecodeIntegers, OnlyIntegersInTheSigned64BitRange) {
  struct Case {
    std::string literal;
    bool accepted;
    int64_t value;          // when accepted
    std::string errorPart;  // when refused
  };
  // The limits are tried on both sides: 9223372036854775807 is accepted and the next number is
  // refused. 18446744073709551615 still fits an unsigned 64-bit type, so it must be refused by
  // range and not wrapped to -1. A fraction or an exponent is refused even when the value is
  // whole, as in 2.0 or 1e2. A null reads as 0, while 01, +1 and 1. are not JSON numbers and so
  // fail the document.
  const std::vector<Case> cases = {
      {"0", true, 0, ""},
      {"-0", true, 0, ""},
      {"3600", true, 3600, ""},
      {"-17", true, -17, ""},
      {"9223372036854775807", true, INT64_MAX, ""},
      {"-9223372036854775808", true, INT64_MIN, ""},
      {"null", true, 0, ""},
      {"9223372036854775808", false, 0, "64-bit"},
      {"-9223372036854775809", false, 0, "64-bit"},
      {"18446744073709551615", false, 0, "64-bit"},
      {"18446744073709551616", false, 0, "64-bit"},
      {"123456789012345678901234567890", false, 0, "64-bit"},
      {"2.0", false, 0, "fraction or an exponent"},
      {"1e2", false, 0, "fraction or an exponent"},
      {"1E+2", false, 0, "fraction or an exponent"},
      {"-0.0", false, 0, "fraction or an exponent"},
      {"1e400", false, 0, "fraction or an exponent"},
      {"\"42\"", false, 0, "expected an integer, found a text"},
      {"true", false, 0, "expected an integer, found a flag"},
      {"[1]", false, 0, "expected an integer, found a list"},
      {"01", false, 0, "not one JSON document"},
      {"+1", false, 0, "not one JSON document"},
      {"1.", false, 0, "not one JSON document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    // The message sits beside the number to show that reading the number leaves the other field
    // alone.
    const auto got = decode<returnLogin>(R"({"message":"kept","expires_in":)" + c.literal + "}");
    if (c.accepted) {
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.value.ExpiresIn, c.value);
      EXPECT_EQ(got.value.Message, "kept");
    } else {
      EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << got.error;
      // A syntax error concerns the whole document, so no field name is asked for there. The other
      // refusals must say which field was wrong.
      if (c.errorPart.find("JSON document") == std::string::npos) {
        EXPECT_NE(got.error.find("expires_in"), std::string::npos) << got.error;
      }
    }
  }
}

// Numbers that fit no machine type must not fail the answer when no field wants them. The message
// holds the same digits and 1e400 inside a text, so handling that changed them there would show in
// the comparison below.
TEST(DecodeIntegers, NumbersTooLargeForAnyMachineTypeAreSkippedInUnknownKeys) {
  // The oversized tokens must not disturb texts that merely look like them.
  const auto got = decode<returnLogin>(
      R"({"huge":123456789012345678901234567890,"big":-1e999,"list":[1e400,-99999999999999999999],)"
      R"("message":"123456789012345678901234567890 1e400","expires_in":7})");
  ASSERT_EQ(got.error, "");
  EXPECT_EQ(got.value.Message, "123456789012345678901234567890 1e400");
  EXPECT_EQ(got.value.ExpiresIn, 7);
}

TEST(DecodeTexts, UnescapedAndAlwaysValidUtf8) {
  struct Case {
    std::string name;
    std::string quoted;  // the JSON text as it appears in the body
    std::string expected;
  };
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  const std::vector<Case> cases = {
      {"plain", R"("token")", "token"},
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"escaped BMP character", R"("caf\u00e9 \u20AC")", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"escaped NUL", R"("a\u0000b")", std::string("a\0b", 3)},
      {"valid UTF-8 kept", "\"\xC3\xA9\xE2\x82\xAC" + grin + "\"", "\xC3\xA9\xE2\x82\xAC" + grin},
      {"escaped surrogate pair", R"("\ud83d\ude00")", grin},
      {"escaped surrogate pair in capitals", R"("\uD83D\uDE00!")", grin + "!"},
      {"lone high surrogate", R"("\ud800")", kReplacement},
      {"lone high surrogate before text", R"("\ud800xy")", kReplacement + "xy"},
      {"lone low surrogate", R"("a\udc00b")", "a" + kReplacement + "b"},
      {"high surrogate then plain escape", R"("\ud800\u0041")", kReplacement + "A"},
      {"high surrogate then a pair", R"("\ud800\ud83d\ude00")", kReplacement + grin},
      {"pair in the wrong order", R"("\ude00\ud83d")", kReplacement + kReplacement},
      {"escaped backslash before u-text", R"("\\ud800")", "\\ud800"},
      {"invalid byte",
       "\"a\xFF"
       "b\"",
       "a" + kReplacement + "b"},
      {"lone continuation byte", "\"\x80\"", kReplacement},
      {"truncated three-byte sequence", "\"\xE2\x82x\"", kReplacement + kReplacement + "x"},
      {"overlong encoding", "\"\xC0\xAF\"", kReplacement + kReplacement},
      {"encoded surrogate", "\"\xED\xA0\x80\"", kReplacement + kReplacement + kReplacement},
      {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\"", kReplacement + kReplacement + kReplacement + kReplacement},
      {"truncated at the end of the text", "\"ok\xF0\x9F\x98\"",
       "ok" + kReplacement + kReplacement + kReplacement},
      {"invalid byte after an escaped quote", "\"a\\\"\xFF\"", "a\"" + kReplacement},
      {"invalid byte after an escaped backslash", "\"\\\\\xFF\"", "\\" + kReplacement},
      {"bad bytes and lone surrogate together", "\"\xFE\\udfff\xC3\xA9\"",
       kReplacement + kReplacement + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode<returnLogin>(loginMessage(c.quoted));
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.value.Message, c.expected);
  }
}

TEST(DecodeTexts, RepairsReachEveryTextOfAPage) {
  // Invalid bytes in a key, in a list of texts and in a nested record, with the rest intact.
  const auto got = decode<resultGetEndpoints>(endpointPage(
      "{\"unknown\xFF\":1,\"ipv4Addresses\":[\"10.0.0.\xC3\"],\"tenant\":{\"name\":\"\\udbff caf\xE9\"},"
      "\"hostname\":\"pc\"}"));
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.value.Items.size(), 1u);
  // C3 opens a two-byte sequence, but the closing quote follows, so the single byte becomes one
  // replacement character. The repair stops at the quote and does not take it into the text.
  EXPECT_EQ(got.value.Items[0].Ipv4Addresses, std::vector<std::string>{"10.0.0." + kReplacement});
  // One text with both kinds of damage: a lone surrogate written as an escape at the start and a
  // raw invalid byte at the end. Each is replaced where it stands.
  EXPECT_EQ(got.value.Items[0].Tenant.Name, kReplacement + " caf" + kReplacement);
  EXPECT_EQ(got.value.Items[0].Hostname, "pc");
}

TEST(DecodeTimestamps, Rfc3339TextsWithTheirZone) {
  // The numbers are the expected parts of an accepted text: the moment in UTC seconds, the
  // fraction in nanoseconds and the zone's distance from UTC. Refused rows leave them at zero, and
  // they are not compared.
  struct Case {
    std::string literal;  // JSON value of lastSeenAt
    bool accepted;
    int64_t unixSeconds;
    int32_t nanoseconds;
    int32_t offsetSeconds;
  };
  // The seconds are the local time less the offset. For 2000-02-29T12:00:00+23:59 the offset is 23
  // * 3600 + 59 * 60 = 86340, and 951825600 - 86340 = 951739260. Digits past the ninth are cut and
  // not rounded: .9876543219999 gives 987654321. Calendar days are checked, so 29 February passes
  // in 2000 but not in 1900. Lower-case t and z, a second of 60, a comma before the fraction and a
  // zone without its colon are refused.
  const std::vector<Case> cases = {
      {R"("1970-01-01T00:00:00Z")", true, 0, 0, 0},
      {R"("2024-02-29T23:59:59Z")", true, 1709251199, 0, 0},
      {R"("1969-12-31T23:59:59-00:00")", true, -1, 0, 0},
      {R"("2000-02-29T12:00:00+23:59")", true, 951739260, 0, 86340},
      {R"("2024-05-30T23:59:59.5-04:30")", true, 1717129799, 500000000, -16200},
      {R"("2024-06-01T07:15:42.987654321+02:00")", true, 1717218942, 987654321, 7200},
      {R"("2024-06-01T05:15:42.9876543219999Z")", true, 1717218942, 987654321, 0},
      {R"("0000-01-01T00:00:00Z")", true, -62167219200, 0, 0},
      {R"("9999-12-31T23:59:59Z")", true, 253402300799, 0, 0},
      {"null", true, 0, 0, 0},
      {R"("")", false, 0, 0, 0},
      {R"("yesterday")", false, 0, 0, 0},
      {R"("2024-06-01")", false, 0, 0, 0},
      {R"("2024-06-01 07:15:42Z")", false, 0, 0, 0},
      {R"("2024-06-01t07:15:42Z")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42z")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42")", false, 0, 0, 0},
      {R"("2024-06-01T07:15Z")", false, 0, 0, 0},
      {R"("24-06-01T07:15:42Z")", false, 0, 0, 0},
      {R"("2024-6-01T07:15:42Z")", false, 0, 0, 0},
      {R"("2024-00-01T07:15:42Z")", false, 0, 0, 0},
      {R"("2024-13-01T07:15:42Z")", false, 0, 0, 0},
      {R"("2024-04-31T07:15:42Z")", false, 0, 0, 0},
      {R"("2023-02-29T07:15:42Z")", false, 0, 0, 0},
      {R"("1900-02-29T07:15:42Z")", false, 0, 0, 0},
      {R"("2024-06-00T07:15:42Z")", false, 0, 0, 0},
      {R"("2024-06-01T24:00:00Z")", false, 0, 0, 0},
      {R"("2024-06-01T07:60:00Z")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:60Z")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42.Z")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42,5Z")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42+24:00")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42+02:60")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42+0200")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42+02")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42Z ")", false, 0, 0, 0},
      {R"("2024-06-01T07:15:42ZZ")", false, 0, 0, 0},
      {"1717218942", false, 0, 0, 0},
      {"true", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    const auto got =
        decode<resultGetEndpoints>(endpointPage(R"({"id":"e1","lastSeenAt":)" + c.literal + "}"));
    if (!c.accepted) {
      // A refusal has to name the item and the field. The loop then moves on, because the value is
      // of no use after an error.
      EXPECT_NE(got.error.find("items[0].lastSeenAt"), std::string::npos) << got.error;
      continue;
    }
    ASSERT_EQ(got.error, "");
    const Timestamp& t = got.value.Items.at(0).LastSeenAt;
    const bool isNull = c.literal == "null";
    // The numbers alone cannot tell null from the epoch: "1970-01-01T00:00:00Z" also has zero
    // seconds, nanoseconds and offset, and yet it must not count as zero.
    EXPECT_EQ(t.IsZero(), isNull);
    // Takes off the quotes of the JSON literal. The expected text is the one that was sent, with
    // its own zone and with the fraction digits that the nanoseconds drop.
    const std::string text = isNull ? "" : c.literal.substr(1, c.literal.size() - 2);
    EXPECT_EQ(t, (Timestamp{Text(text), c.unixSeconds, c.nanoseconds, c.offsetSeconds}));
  }
}

TEST(DecodeKeys, ExactOrCaseFoldedKeysAndLastOccurrenceWins) {
  struct Case {
    std::string name;
    std::string tenant;  // one tenant object
    // The expected fields, where an empty text means the field was not filled.
    std::string id, showAs, apiHost, partnerID;
  };
  const std::vector<Case> cases = {
      {"exact keys", R"({"id":"a","showAs":"s","apiHost":"h","partner":{"id":"p"}})", "a", "s", "h", "p"},
      {"capitals for id", R"({"ID":"a"})", "a", "", "", ""},
      {"mixed case", R"({"iD":"a","SHOWAS":"s","ApiHost":"h","Partner":{"Id":"p"}})", "a", "s", "h", "p"},
      {"exact then folded: last wins", R"({"id":"exact","ID":"folded"})", "folded", "", "", ""},
      {"folded then exact: last wins", R"({"ID":"folded","id":"exact"})", "exact", "", "", ""},
      {"same key twice", R"({"id":"first","id":"second"})", "second", "", "", ""},
      {"null after a value empties the field", R"({"id":"first","id":null})", "", "", "", ""},
      {"repeated record replaced whole", R"({"partner":{"id":"p"},"partner":{}})", "", "", "", ""},
      {"escaped key", R"({"\u0069d":"a"})", "a", "", "", ""},
      {"long s folds to s", "{\"\xC5\xBFhowAs\":\"s\"}", "", "s", "", ""},
      {"escaped long s folds to s", R"({"\u017FHOWAS":"s"})", "", "s", "", ""},
      {"near misses are unknown keys", R"({"id ":"a","api_host":"h","showAsX":"s","i":"b"})", "", "", "", ""},
      {"unknown keys of every kind skipped",
       R"({"products":[{"code":"x"},null,1.5e300],"extra":{"deep":[true,{"id":"no"}]},"id":"a"})", "a", "",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode<resultGetTenants>(testsupport::listPage({c.tenant}));
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.value.Items.size(), 1u);
    // Whole: no key fills a field other than its own.
    Tenant expected;
    expected.ID = c.id;
    expected.ShowAs = c.showAs;
    expected.APIHost = c.apiHost;
    expected.Partner.ID = c.partnerID;
    EXPECT_EQ(got.value.Items[0], expected);
  }
}

// U+212A is the bytes E2 84 AA, and it folds to k, so the key reads as nextKey. The literal is
// split after the last byte because the "e" that follows is a hex digit and would be read as part
// of the escape.
TEST(DecodeKeys, KelvinSignFoldsToK) {
  const auto got = decode<resultGetEndpoints>(
      "{\"pages\":{\"next\xE2\x84\xAA"
      "ey\":\"k2\"}}");
  ASSERT_EQ(got.error, "");
  EXPECT_EQ(got.value.Pages.NextKey, "k2");
}

TEST(DecodeKeys, RepeatedListsAndRecordsReplaceEarlierValues) {
  const auto got = decode<resultGetEndpoints>(endpointPage(
      R"({"ipv4Addresses":["a","b"],"ipv4Addresses":["c"],)"
      R"("os":{"isServer":true,"build":7},"os":{"name":"Linux"},"macAddresses":["m"],"macAddresses":null})"));
  ASSERT_EQ(got.error, "");
  const Endpoint& e = got.value.Items.at(0);
  EXPECT_EQ(e.Ipv4Addresses, std::vector<std::string>{"c"});
  // The second os names neither isServer nor build, so both are back at false and 0. Had the two
  // records been merged, they would still be true and 7.
  EXPECT_FALSE(e.Os.IsServer);
  EXPECT_EQ(e.Os.Build, 0);
  EXPECT_EQ(e.Os.Name, "Linux");
  EXPECT_TRUE(e.MacAddresses.empty());
}

TEST(DecodeNulls, NullLeavesEveryKindOfFieldEmpty) {
  // Every field of the endpoint null, then nulls inside records and lists.
  const auto allNull = decode<resultGetEndpoints>(endpointPage(
      R"({"id":null,"type":null,"tenant":null,"hostname":null,"health":null,"os":null,"ipv4Addresses":null,)"
      R"("macAddresses":null,"associatedPerson":null,"tamperProtectionEnabled":null,"assignedProducts":null,)"
      R"("lastSeenAt":null,"isolation":null,"encryption":null,"lockdown":null,"ipv6Addresses":null})"));
  ASSERT_EQ(allNull.error, "");
  ASSERT_EQ(allNull.value.Items.size(), 1u);
  // Comparing with a default Endpoint covers the whole record, so a null that left something
  // behind in a nested part would show as well.
  EXPECT_EQ(allNull.value.Items[0], Endpoint{});

  const auto inner = decode<resultGetEndpoints>(endpointPage(
      R"({"os":{"majorVersion":null,"isServer":null,"name":null},"health":{"services":{"serviceDetails":null}},)"
      R"("ipv4Addresses":[null,"10.0.0.1"],"assignedProducts":[null,{"code":"x"}]})"));
  ASSERT_EQ(inner.error, "");
  const Endpoint& e = inner.value.Items.at(0);
  EXPECT_EQ(e.Os, Endpoint::OsInfo{});
  // A null deep inside a nested record leaves nothing behind: health equals one that was never
  // sent.
  EXPECT_EQ(e.Health, Endpoint::HealthInfo{});
  // A null in a list keeps its place as an empty element, so the list has two entries and the
  // positions of the others do not shift. The products below follow the same rule.
  EXPECT_EQ(e.Ipv4Addresses, (std::vector<std::string>{"", "10.0.0.1"}));
  ASSERT_EQ(e.AssignedProducts.size(), 2u);
  EXPECT_EQ(e.AssignedProducts[0], Endpoint::Product{});
  EXPECT_EQ(e.AssignedProducts[1].Code, "x");

  const auto page = decode<resultGetFirewalls>(R"({"items":null,"pages":null})");
  ASSERT_EQ(page.error, "");
  // Null for the list and for the paging record gives the same value as an answer without either,
  // with no error.
  EXPECT_EQ(page.value, resultGetFirewalls{});

  const auto whoami = decode<returnWhoami>(R"({"id":null,"apiHosts":{"global":null,"dataRegion":null}})");
  ASSERT_EQ(whoami.error, "");
  EXPECT_EQ(whoami.value, returnWhoami{});
}

TEST(DecodeMissing, AbsentKeysLeaveEmptyValues) {
  const auto tenants = decode<resultGetTenants>(R"({"items":[{"id":"t1"},{"id":"t2"}]})");
  ASSERT_EQ(tenants.error, "");
  EXPECT_EQ(tenants.value.Items.size(), 2u);
  // Without a pages record the total reads 0 although two items came. A total of 0 therefore does
  // not prove that the list is empty.
  EXPECT_EQ(tenants.value.Pages.Total, 0);
  EXPECT_EQ(tenants.value.Pages.NextKey, "");

  const auto endpoints = decode<resultGetEndpoints>(endpointPage(R"({"id":"e1","type":"server"})"));
  ASSERT_EQ(endpoints.error, "");
  // The whole health record is absent here, and its fields can still be read as empty values.
  EXPECT_EQ(endpoints.value.Items.at(0).Health.Overall, "");

  const auto firewalls = decode<resultGetFirewalls>(
      R"({"items":[{"id":"f1","status":{"connected":true}},{"id":"f2","status":{"managing":"approved"}}]})");
  ASSERT_EQ(firewalls.error, "");
  ASSERT_EQ(firewalls.value.Items.size(), 2u);
  EXPECT_TRUE(firewalls.value.Items[0].Status.Connected);
  // An absent flag reads as false, so it looks the same as a false that was sent. The managing
  // text beside it shows that the status record itself was read.
  EXPECT_FALSE(firewalls.value.Items[1].Status.Connected);
  EXPECT_EQ(firewalls.value.Items[1].Status.Managing, "approved");
}

TEST(DecodeTypes, AValueOfTheWrongTypeFailsTheWholePage) {
  struct Case {
    std::string body;
    std::string errorPart;  // the path and what was expected
  };
  // The path counts list items from 0 and joins nested names with dots. It uses the field's own
  // spelling and not the one in the body: "ID" in the third item is reported as items[2].id. One
  // wrong value fails the page even when the items before it are good. Nothing is converted, so
  // the text "10" is no integer, 1 is no flag and a single text is no list of one.
  const std::vector<Case> cases = {
      {endpointPage(R"({"id":5})"), "items[0].id: expected a text, found a number"},
      {endpointPage(R"({"type":{}})"), "items[0].type: expected a text, found an object"},
      {endpointPage(R"({"os":{"majorVersion":"10"}})"),
       "items[0].os.majorVersion: expected an integer, found a text"},
      {endpointPage(R"({"tamperProtectionEnabled":1})"),
       "items[0].tamperProtectionEnabled: expected a flag, found a number"},
      {endpointPage(R"({"tamperProtectionEnabled":"true"})"), "expected a flag, found a text"},
      {endpointPage(R"({"ipv4Addresses":"10.0.0.1"})"),
       "items[0].ipv4Addresses: expected a list, found a text"},
      {endpointPage(R"({"ipv4Addresses":["10.0.0.1",2]})"),
       "items[0].ipv4Addresses[1]: expected a text, found a number"},
      {endpointPage(R"({"health":"good"})"), "items[0].health: expected an object, found a text"},
      {endpointPage(R"({"health":{"overall":["good"]}})"),
       "items[0].health.overall: expected a text, found a list"},
      {endpointPage(R"({"encryption":{"volumes":[{"volumeId":false}]}})"),
       "items[0].encryption.volumes[0].volumeId: expected a text, found a flag"},
      {endpointPage(R"({"assignedProducts":["x"]})"),
       "items[0].assignedProducts[0]: expected an object, found a text"},
      {endpointPage(R"({"lastSeenAt":1717218942})"),
       "items[0].lastSeenAt: expected a timestamp text, found a number"},
      {endpointPage(R"({"lastSeenAt":"2024-06-01T07:15:42"})"),
       "items[0].lastSeenAt: \"2024-06-01T07:15:42\" is not"},
      {R"({"items":[{},{"id":"ok"},{"ID":true}]})", "items[2].id: expected a text, found a flag"},
      {R"({"items":{}})", "items: expected a list, found an object"},
      {R"({"items":[[]]})", "items[0]: expected an object, found a list"},
      {R"({"pages":[]})", "pages: expected an object, found a list"},
      {R"({"pages":{"total":"2"}})", "pages.total: expected an integer, found a text"},
      {R"({"pages":{"nextKey":7}})", "pages.nextKey: expected a text, found a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto got = decode<resultGetEndpoints>(c.body);
    EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << got.error;
    // The kind of answer is required beside the path, since paths such as items[0].id occur in
    // several kinds.
    EXPECT_NE(got.error.find("endpoint list answer"), std::string::npos) << got.error;
  }
}

TEST(DecodeTypes, WrongTypesInEveryAnswerKind) {
  EXPECT_NE(decode<resultGetTenants>(R"({"items":[{"partner":{"id":1}}]})").error.find("items[0].partner.id"),
            std::string::npos);
  // The path has to go through a list nested in a record of a list item, with an index at both
  // levels.
  EXPECT_NE(decode<resultGetFirewalls>(R"({"items":[{"cluster":{"peers":[{"serialNumber":[]}]}}]})")
                .error.find("items[0].cluster.peers[0].serialNumber"),
            std::string::npos);
  EXPECT_NE(decode<resultGetFirewalls>(R"({"items":[{"status":{"connected":"yes"}}]})")
                .error.find("status.connected"),
            std::string::npos);
  // The null access_token before it is accepted, so the error has to name expires_in.
  EXPECT_NE(decode<returnLogin>(R"({"access_token":null,"expires_in":"3600"})").error.find("expires_in"),
            std::string::npos);
  EXPECT_NE(decode<returnWhoami>(R"({"apiHosts":{"global":true}})").error.find("apiHosts.global"),
            std::string::npos);
  // A wrong type under a key no field names is no failure.
  EXPECT_EQ(decode<resultGetEndpoints>(endpointPage(R"({"cloud":5,"id":"e"})")).error, "");
}

// Alert pages follow the same rules as every other answer: one table of accepted items (the
// fields the counts read, as decoded), one of items that fail the whole page.
std::string alertPage(std::string_view alert) {
  // The page also names a next key, which lets a test check that paging is still read beside an
  // odd item.
  return testsupport::listPage({std::string(alert)}, testsupport::nextKeyPages("k"));
}

TEST(DecodeAlerts, MissingFieldsAndOddValuesAreKeptAsTheyCome) {
  struct Case {
    std::string name;
    std::string alert;
    // The expected texts as they come out of the decoder. For raisedAt this is the text that was
    // sent and not the computed moment.
    std::string category, product, severity, raisedAt;
  };
  // Severity is taken as any text: capitals, blanks and unknown words come through unchanged, so
  // code that counts by severity has to deal with "HIGH" and " high " itself. Only invalid bytes
  // are altered. Duplicates follow the same rule as other keys, so of low, high and the
  // capitalised Severity the last one, medium, stays.
  const std::vector<Case> cases = {
      {"every counted field",
       R"({"category":"malware","product":"endpoint","severity":"high","raisedAt":"2024-06-01T07:15:42Z"})",
       "malware", "endpoint", "high", "2024-06-01T07:15:42Z"},
      {"no field at all", "{}", "", "", "", ""},
      {"nulls", R"({"category":null,"product":null,"severity":null,"raisedAt":null})", "", "", "", ""},
      {"empty texts", R"({"category":"","product":"","severity":""})", "", "", "", ""},
      {"severity in capitals", R"({"severity":"HIGH"})", "", "", "HIGH", ""},
      {"severity outside the usual three", R"({"severity":"critical"})", "", "", "critical", ""},
      {"severity with blanks", R"({"severity":" high "})", "", "", " high ", ""},
      {"escaped and non-ASCII severity", R"({"severity":"\u00e9lev\u00e9e"})", "", "",
       "\xC3\xA9lev\xC3\xA9"
       "e",
       ""},
      {"invalid UTF-8 replaced", "{\"severity\":\"hi\xFFgh\"}", "", "", "hi" + kReplacement + "gh", ""},
      {"keys in capitals", R"({"Category":"policy","PRODUCT":"server","Severity":"low"})", "policy", "server",
       "low", ""},
      {"last duplicate wins", R"({"severity":"low","severity":"high","Severity":"medium"})", "", "", "medium",
       ""},
      {"unknown keys skipped", R"({"score":9.5,"extra":{"severity":"x"},"severity":"low"})", "", "", "low",
       ""},
      {"raise time with offset", R"({"raisedAt":"2024-05-31T23:59:59.5-04:30"})", "", "", "",
       "2024-05-31T23:59:59.5-04:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode<resultGetAlerts>(alertPage(c.alert));
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.value.Items.size(), 1u);
    const Alert& alert = got.value.Items[0];
    EXPECT_EQ(alert.Category, c.category);
    EXPECT_EQ(alert.Product, c.product);
    EXPECT_EQ(alert.Severity, c.severity);
    // Compares the text form, so the half second and the -04:30 offset must survive as written and
    // not be turned into UTC.
    EXPECT_EQ(alert.RaisedAt.Text, c.raisedAt);
    EXPECT_EQ(got.value.Pages.NextKey, "k");
  }
  // Absent fields leave the whole record at its empty value.
  EXPECT_EQ(decode<resultGetAlerts>(alertPage("{}")).value.Items.at(0), Alert{});
}

TEST(DecodeAlerts, AValueOfTheWrongTypeFailsTheWholePage) {
  struct Case {
    std::string alert;
    std::string errorPart;
  };
  // Fields that the counts do not read, such as description, person and allowedActions, are
  // checked just as strictly: a wrong type there fails the page too. The text of the last row
  // closes one object and opens another, which makes a page of two items and moves the index to 1.
  const std::vector<Case> cases = {
      {R"({"id":7})", "items[0].id: expected a text, found a number"},
      {R"({"severity":3})", "items[0].severity: expected a text, found a number"},
      {R"({"severity":["high"]})", "items[0].severity: expected a text, found a list"},
      {R"({"category":true})", "items[0].category: expected a text, found a flag"},
      {R"({"product":{}})", "items[0].product: expected a text, found an object"},
      {R"({"type":1.5})", "items[0].type: expected a text, found a number"},
      {R"({"allowedActions":"acknowledge"})", "items[0].allowedActions: expected a list, found a text"},
      {R"({"allowedActions":["acknowledge",2]})",
       "items[0].allowedActions[1]: expected a text, found a number"},
      {R"({"managedAgent":"LAPTOP-1"})", "items[0].managedAgent: expected an object, found a text"},
      {R"({"managedAgent":{"type":false}})", "items[0].managedAgent.type: expected a text, found a flag"},
      {R"({"person":{"name":5}})", "items[0].person.name: expected a text, found a number"},
      {R"({"tenant":[]})", "items[0].tenant: expected an object, found a list"},
      {R"({"raisedAt":1717226142})", "items[0].raisedAt: expected a timestamp text, found a number"},
      {R"({"raisedAt":"2024-06-01 07:15:42Z"})", "items[0].raisedAt: \"2024-06-01 07:15:42Z\" is not"},
      // A good first alert does not save a page whose second is wrong.
      {R"({"severity":"high"},{"description":[]})", "items[1].description: expected a text, found a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alert);
    const auto got = decode<resultGetAlerts>(alertPage(c.alert));
    EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << got.error;
    EXPECT_NE(got.error.find("alert list answer"), std::string::npos) << got.error;
  }
  // The item list is valid and empty here, so the failure comes from the paging record alone.
  EXPECT_NE(decode<resultGetAlerts>(R"({"items":[],"pages":{"nextKey":5}})").error.find("pages.nextKey"),
            std::string::npos);
  EXPECT_NE(decode<resultGetAlerts>("").error, "");
}

TEST(DecodeAny, DataRegionKeepsAnyValueAsCompactJson) {
  struct Case {
    std::string literal;
    std::string kept;
  };
  // The value is kept as JSON and not as a plain text, so "eu02" keeps its quotes and 12 stays
  // without them. White space between tokens is dropped, while order and nesting remain. A null
  // gives an empty text, which sets it apart from the other values, since even an empty list is
  // kept as "[]".
  const std::vector<Case> cases = {
      {R"("eu02")", R"("eu02")"},
      {R"( { "eu" : [ "eu01", "eu02" ], "n" : null } )", R"({"eu":["eu01","eu02"],"n":null})"},
      {"12", "12"},
      {"false", "false"},
      {"[]", "[]"},
      {"null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    const auto got = decode<returnWhoami>(R"({"id":"p","apiHosts":{"dataRegion":)" + c.literal + "}}");
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.value.APIHosts.DataRegion.Text, c.kept);
    // The field next to the free-form value must still be read, whatever shape that value has.
    EXPECT_EQ(got.value.ID, "p");
  }
}

}  // namespace
}  // namespace sophos
