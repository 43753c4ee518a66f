/*
 * Checks Basic authentication in three layers: reading the header into a user and password,
 * matching a password against a bcrypt hash, and BasicAuth, which combines both over a list of
 * users. Most headers are built by basic() with an encoder written here, while literal ones pin
 * the exact wire form. BasicAuth remembers credentials that passed, and hashesComputed() is how
 * the tests tell a remembered answer from a computed one. Those counts add up within a test, so
 * the order of its calls matters.
 */
#include "internal/basic_auth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using http::BasicAuth;
using http::parseBasicAuthorization;

// Made by htpasswd -nbBC (apache2-utils) and Python's bcrypt, not by the library under test.
constexpr const char* kAliceHash =
    "$2y$04$Ri/dM1yxyuAaCRDKqqScpOsWoRm4Zs8keXC9bUyfA/l2MJRk7GJKW";  // correct horse
constexpr const char* kBobHash =
    "$2y$05$Z/q6qeXprT7PJs7V4Wefl.MNJvrNr3BqSafq8oxPfh3L78evC1Gne";  // b0b:with colon
constexpr const char* kSecret2b = "$2b$04$kNrxGdb6Oz3AEPsLQdDXA.VcZlNF1pTL3MxhjylcSVwnNzIXN3Oau";  // secret
constexpr const char* kSecret2a = "$2a$04$xMlY0MYAwd1srdWgWvBsrOZARwiImPeDjfJQ1yHrsCObR4PYEHhIi";  // secret

// Each three bytes become four digits of six bits. For "pw" the two bytes 0x70 0x77 give the
// values 28, 7 and 28, so "cHc=".
std::string base64(std::string_view text) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for texts shorter than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    // Without the casts, a byte above 127 could be negative where char is signed and would spoil
    // the bits of its neighbours.
    unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kDigits[(n >> shift) & 63];
  }
  // One byte is left over: its 8 bits need two digits, the second padded with zero bits. A length
  // divisible by three takes neither branch.
  if (i + 1 == text.size()) {
    unsigned n = (unsigned char)text[i] << 16;
    out += std::string{kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63]} + "==";
  } else if (i + 2 == text.size()) {
    unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
    out += std::string{kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63]} + "=";
  }
  return out;
}

std::string basic(std::string_view user, std::string_view password) {
  return "Basic " + base64(std::string(user) + ":" + std::string(password));
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The password is a std::string so that a zero byte inside it survives; user and
// password are not looked at when valid is false.
struct HeaderCase {
  const char* name;
  std::string header;
  bool valid;
  const char* user;
  std::string password;
};

class BasicHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(BasicHeader, IsReadOrRefused) {
  const HeaderCase& c = GetParam();
  std::optional<http::BasicCredentials> credentials = parseBasicAuthorization(c.header);
  // ASSERT rather than EXPECT, so that an empty optional is never dereferenced below.
  ASSERT_EQ(credentials.has_value(), c.valid) << c.header;
  if (!c.valid) return;
  EXPECT_EQ(credentials->user, c.user);
  EXPECT_EQ(credentials->password, c.password);
}

// The explicit length 4 keeps what follows the zero byte. "YWxpY" is impossible because the fifth
// digit carries only 6 bits, less than a byte, whereas the 11 digits of the unpadded case leave
// three, enough for two bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BasicHeader,
    testing::Values(HeaderCase{"plain", "Basic YWxpY2U6cHc=", true, "alice", "pw"},
                    HeaderCase{"scheme_any_case", "bAsIc YWxpY2U6cHc=", true, "alice", "pw"},
                    HeaderCase{"without_padding", "Basic YWxpY2U6cHc", true, "alice", "pw"},
                    HeaderCase{"spaces_around", "  Basic   YWxpY2U6cHc=  ", true, "alice", "pw"},
                    HeaderCase{"colon_in_password", basic("bob", "b0b:with colon"), true, "bob",
                               "b0b:with colon"},
                    HeaderCase{"empty_password", basic("alice", ""), true, "alice", ""},
                    HeaderCase{"zero_byte_kept", basic("alice", std::string("pw\0x", 4)), true, "alice",
                               std::string("pw\0x", 4)},
                    HeaderCase{"other_scheme", "Bearer YWxpY2U6cHc=", false, "", ""},
                    HeaderCase{"scheme_glued", "BasicYWxpY2U6cHc=", false, "", ""},
                    HeaderCase{"scheme_alone", "Basic", false, "", ""},
                    HeaderCase{"not_base64", "Basic YWxp!2U6cHc=", false, "", ""},
                    HeaderCase{"impossible_length", "Basic YWxpY", false, "", ""},
                    HeaderCase{"no_colon", "Basic " + base64("alice"), false, "", ""},
                    HeaderCase{"empty", "", false, "", ""}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// The hashes cover the prefixes 2y, 2b and 2a. Text that is no hash must give a plain false, not
// an exception.
TEST(Bcrypt, HashesOfEveryPrefixFromOtherToolsMatchTheirPasswordOnly) {
  EXPECT_TRUE(http::bcryptMatches("correct horse", kAliceHash));
  EXPECT_TRUE(http::bcryptMatches("b0b:with colon", kBobHash));
  EXPECT_TRUE(http::bcryptMatches("secret", kSecret2b));
  EXPECT_TRUE(http::bcryptMatches("secret", kSecret2a));
  EXPECT_FALSE(http::bcryptMatches("correct horsE", kAliceHash));
  EXPECT_FALSE(http::bcryptMatches("", kAliceHash));
  EXPECT_FALSE(http::bcryptMatches("secret", "not a hash at all"));
  // crypt stops at a zero byte; such a password must not pass for its beginning.
  EXPECT_FALSE(http::bcryptMatches(std::string("secret\0more", 11), kSecret2b));
}

class BasicAuthTest : public testing::Test {
 protected:
  BasicAuth auth_{http::HeaderList{{"alice", kAliceHash}, {"bob", kBobHash}}};
};

// The length 14 takes in the zero byte after the 13 characters of the right password, so the whole
// password has to be compared. std::nullopt stands for a request without the header.
TEST_F(BasicAuthTest, OnlyAListedUserWithItsOwnPasswordPasses) {
  EXPECT_TRUE(auth_.allows(basic("alice", "correct horse")));
  EXPECT_TRUE(auth_.allows(basic("bob", "b0b:with colon")));
  EXPECT_FALSE(auth_.allows(basic("alice", "b0b:with colon")));  // another user's password
  EXPECT_FALSE(auth_.allows(basic("Alice", "correct horse")));   // user names are exact
  EXPECT_FALSE(auth_.allows(basic("carol", "correct horse")));
  EXPECT_FALSE(auth_.allows(basic("alice", std::string("correct horse\0", 14))));
  EXPECT_FALSE(auth_.allows(std::nullopt));
  EXPECT_FALSE(auth_.allows("Bearer abc"));
}

// The count goes 1 for the first pass, still 1 for three repeats, 3 after two wrong passwords, 5
// after two unknown users and 6 after bob's first pass.
TEST_F(BasicAuthTest, APassedCredentialIsRememberedAndAWrongOneAlwaysPaysBcrypt) {
  ASSERT_TRUE(auth_.allows(basic("alice", "correct horse")));
  EXPECT_EQ(auth_.hashesComputed(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(auth_.allows(basic("alice", "correct horse")));
  EXPECT_EQ(auth_.hashesComputed(), 1u);

  // The remembered credential lets nothing else through, and wrong passwords and unknown
  // users cost a bcrypt computation each time, so that timing tells nothing.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(auth_.allows(basic("alice", "correct horsE")));
  EXPECT_EQ(auth_.hashesComputed(), 3u);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(auth_.allows(basic("mallory", "correct horse")));
  EXPECT_EQ(auth_.hashesComputed(), 5u);
  EXPECT_TRUE(auth_.allows(basic("bob", "b0b:with colon")));
  EXPECT_EQ(auth_.hashesComputed(), 6u);
  // A header that is not a credential at all costs nothing.
  EXPECT_FALSE(auth_.allows("Basic !!"));
  EXPECT_EQ(auth_.hashesComputed(), 6u);
}

TEST(BasicAuthMemory, KeepsABoundedNumberOfPassedCredentials) {
  // bcrypt reads 72 bytes of a password at most, so every password that begins with these
  // 72 bytes passes: a client could pile up as many passed credentials as it likes.
  const std::string prefix(72, 'p');
  const std::string hash = "$2y$04$hRqhpi0wNZN5pTXdNgHYnOaJzLnG9QTdu2EIc1h6VuJU2cA5u2Ioq";  // htpasswd
  // Checks the hash itself first, with a call that does not touch the counter of the BasicAuth
  // made below.
  ASSERT_TRUE(http::bcryptMatches(prefix, hash));
  BasicAuth auth(http::HeaderList{{"long", hash}});
  // The suffixes run from 0 to kRemembered, one more credential than is kept. Each header is new,
  // so each costs one computation although bcrypt sees the same 72 bytes every time.
  for (size_t i = 0; i <= BasicAuth::kRemembered; ++i)
    ASSERT_TRUE(auth.allows(basic("long", prefix + std::to_string(i))));
  const size_t computed = auth.hashesComputed();
  EXPECT_EQ(computed, BasicAuth::kRemembered + 1);
  // The newest are still remembered; the first one made room for the last.
  EXPECT_TRUE(auth.allows(basic("long", prefix + std::to_string(BasicAuth::kRemembered))));
  EXPECT_EQ(auth.hashesComputed(), computed);
  EXPECT_TRUE(auth.allows(basic("long", prefix + "0")));
  EXPECT_EQ(auth.hashesComputed(), computed + 1);
}

// Four threads share one BasicAuth. With t + i deciding, two threads start with the right password
// and two with the wrong one, then each alternates, so passes and refusals can overlap.
TEST(BasicAuthConcurrency, ConnectionsCheckAtOnce) {
  BasicAuth auth(http::HeaderList{{"alice", kAliceHash}});
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them thanks to the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        bool right = (t + i) % 2 == 0;
        bool allowed = auth.allows(basic("alice", right ? "correct horse" : "wrong"));
        if (allowed != right) ++wrongAnswers;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongAnswers, 0);
}

}  // namespace
