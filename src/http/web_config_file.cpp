/*
 * Turns the YAML text of the web configuration into a WebConfigFile, or into one error message
 * with a line number where one is known. parseWebConfig() hands each top-level section to its
 * reader, and the readers walk their mappings through forEachEntry(), which refuses repeated keys.
 * The first problem is thrown as a Problem and caught in parseWebConfig(), so no helper has to
 * pass errors upwards. Checks that involve several TLS keys wait until the whole section is read,
 * because keys may come in any order. PEM files are merely named here, not opened.
 */
#include "internal/web_config_file.hpp"

#include <openssl/tls1.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "text/ascii.hpp"
#include "text/token.hpp"

namespace http {
namespace {

// Thrown inside the parser only, to leave it with the first problem found.
struct Problem {
  std::string text;
};

// Declared noreturn so that functions such as tlsVersion() may end in a call to it without
// returning a value.
[[noreturn]] void fail(std::string text) { throw Problem{std::move(text)}; }

std::string where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return "";
  return " (line " + std::to_string(mark.line + 1) + ")";
}

// A key with nothing after it reads as "", which callers treat like a key left out. A list or a
// mapping is refused.
std::string text(const YAML::Node& node, const std::string& key) {
  if (node.IsNull()) return "";
  if (!node.IsScalar()) fail(key + " must be a text" + where(node));
  return node.Scalar();
}

// Unlike text(), this refuses a blank value: a null node is not a scalar, and there is no neutral
// answer to give for it.
bool boolean(const YAML::Node& node, const std::string& key) {
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    fail(key + " must be true or false" + where(node));
  }
  return value;
}

// A blank value gives an empty list, while a blank item inside a list is kept as an empty text.
std::vector<std::string> textList(const YAML::Node& node, const std::string& key) {
  std::vector<std::string> list;
  if (node.IsNull()) return list;
  if (!node.IsSequence()) fail(key + " must be a list of texts" + where(node));
  for (const YAML::Node& item : node) list.push_back(text(item, key));
  return list;
}

// Calls `take` with each key and value of a mapping, in the file's order. A repeated key is
// refused: YAML readers disagree on which of the two counts.
using EntryFunction =
    std::function<void(const std::string& key, const YAML::Node& value, const YAML::Node& keyNode)>;

// An empty section name stands for the top level, so messages say "the file" and paths have no
// leading dot. Entries reach take as they are met, so those before a faulty one have already been
// stored when the exception leaves; parseWebConfig() discards them.
void forEachEntry(const YAML::Node& node, const std::string& section, const EntryFunction& take) {
  if (node.IsNull()) return;
  if (!node.IsMap())
    fail((section.empty() ? "the file" : section) + " must be a mapping of keys to values" + where(node));
  std::set<std::string> seen;
  for (const auto& entry : node) {
    if (!entry.first.IsScalar())
      fail("a key of " + (section.empty() ? "the file" : section) + " is not a text" + where(entry.first));
    const std::string& key = entry.first.Scalar();
    const std::string path = section.empty() ? key : section + "." + key;
    // The comparison is exact. Names that differ only in case pass here, and readHeaders() catches
    // them for itself.
    if (!seen.insert(key).second) fail(path + " is given twice" + where(entry.first));
    take(key, entry.second, entry.first);
  }
}

[[noreturn]] void unknownKey(const std::string& path, const YAML::Node& node) {
  fail("unknown key " + path + where(node));
}

// For keys that are known but have no effect here. The reason goes into the message, so that the
// user does not take the key for a typing error.
[[noreturn]] void unsupportedKey(const std::string& path, std::string_view why, const YAML::Node& node) {
  fail(path + " is not supported by this exporter (" + std::string(why) + ")" + where(node));
}

// With directory "/etc/exporter", "tls/cert.pem" becomes "/etc/exporter/tls/cert.pem". An empty
// name stays empty, since joining it would make a blank key look like a file that was given.
// Without a directory the name stays relative to the working directory.
std::string absolutePath(const std::string& file, const std::string& directory) {
  if (file.empty() || file.front() == '/' || directory.empty()) return file;
  return directory + "/" + file;
}

ClientAuth clientAuthPolicy(const std::string& name, const YAML::Node& node) {
  static const std::map<std::string, ClientAuth> kPolicies = {
      {"NoClientCert", ClientAuth::None},
      {"RequestClientCert", ClientAuth::Request},
      {"RequireAnyClientCert", ClientAuth::RequireAny},
      {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify},
  };
  // A blank or absent type asks for no client certificate. Names are matched exactly, case
  // included.
  if (name.empty()) return ClientAuth::None;
  auto found = kPolicies.find(name);
  if (found == kPolicies.end()) {
    fail("tls_server_config.client_auth_type " + name +
         " is not one of NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, "
         "RequireAndVerifyClientCert" +
         where(node));
  }
  return found->second;
}

// The fallback applies when the key is blank or absent: readTls() passes TLS 1.2 for the lower
// bound and TLS 1.3 for the upper. The two older versions get a message of their own, because they
// are real names that a user may have carried over.
int tlsVersion(const std::string& name, const std::string& key, int fallback, const YAML::Node& node) {
  if (name.empty()) return fallback;
  if (name == "TLS12") return TLS1_2_VERSION;
  if (name == "TLS13") return TLS1_3_VERSION;
  if (name == "TLS10" || name == "TLS11") {
    fail(key + " " + name +
         " is not supported: TLS 1.0 and 1.1 are obsolete (RFC 8996) and refused by this system's "
         "OpenSSL; use TLS12 or TLS13" +
         where(node));
  }
  fail(key + " " + name + " is not one of TLS12, TLS13" + where(node));
}

// The inline and file forms go to separate members, so that checkOneForm() can later see whether
// both were filled. Only the file form is resolved against the configuration's directory.
void readPem(PemSource& source, const YAML::Node& node, const std::string& key, bool inlineText,
             const std::string& directory) {
  std::string value = text(node, key);
  if (inlineText) {
    source.text = std::move(value);
  } else {
    source.file = absolutePath(value, directory);
  }
}

// Both the inline form and the file form of one PEM item: the format allows only one.
void checkOneForm(const PemSource& source, const std::string& inlineKey, const std::string& fileKey) {
  if (!source.file.empty() && !source.text.empty()) {
    fail("tls_server_config." + inlineKey + " and tls_server_config." + fileKey +
         " are both given; keep one");
  }
}

// What the TLS settings read must hold together: both halves of the key pair or neither, and
// no setting of TLS without them; versions in order; a client authority exactly when client
// certificates are verified.
void checkTls(WebConfigFile& config, bool anySetting, const std::string& minName, const std::string& maxName,
              const YAML::Node& authNode) {
  const TlsSettings& tls = config.tls;
  // From here on tlsEnabled means that a certificate and a key were both named; whether they can
  // be read and belong together shows later, when the files are loaded.
  config.tlsEnabled = tls.certificate.given() && tls.key.given();
  if (!config.tlsEnabled) {
    // At most one half can be present at this point, so whichever is found lacks the other.
    if (tls.certificate.given()) fail("tls_server_config has a certificate but no key_file");
    if (tls.key.given()) fail("tls_server_config has a key_file but no cert_file");
    // Anything else would be a TLS setting without TLS: refused rather than ignored.
    if (anySetting) fail("tls_server_config has settings but no cert_file and key_file to turn TLS on");
    // Reached when the section is empty or holds nothing but blank keys: TLS stays off without an
    // error.
    return;
  }
  // OpenSSL's version constants grow with the version, so they compare as plain integers. With the
  // defaults of 1.2 and 1.3, the order can be wrong only if the file asks for a minimum of TLS13
  // and a maximum of TLS12, so both names are filled in the message.
  if (tls.minVersion > tls.maxVersion) {
    fail("tls_server_config.min_version " + minName + " is above max_version " + maxName);
  }
  // A verifying policy can come only from a client_auth_type that was written out, so authNode
  // holds its name here.
  if (verifies(tls.clientAuth) && !tls.clientCA.given()) {
    fail("tls_server_config.client_auth_type " + authNode.Scalar() +
         " needs client_ca_file, the certificate authority that client certificates are verified against");
  }
  if (tls.clientAuth == ClientAuth::None && tls.clientCA.given()) {
    fail(
        "tls_server_config.client_ca_file is given but client_auth_type is NoClientCert, so no client "
        "certificate would be asked for; set client_auth_type (RequireAndVerifyClientCert, usually)");
  }
}

void readTls(const YAML::Node& node, const std::string& directory, WebConfigFile& config) {
  TlsSettings& tls = config.tls;
  bool anySetting = false;
  // The nodes and names outlive the walk so that the later checks can still quote the user's words
  // and their line.
  YAML::Node minNode, maxNode, authNode;
  std::string minName, maxName;
  forEachEntry(node, "tls_server_config",
               [&](const std::string& key, const YAML::Node& value, const YAML::Node& keyNode) {
                 const std::string path = "tls_server_config." + key;
                 if (key == "cert_file" || key == "cert") {
                   readPem(tls.certificate, value, path, key == "cert", directory);
                 } else if (key == "key_file" || key == "key") {
                   readPem(tls.key, value, path, key == "key", directory);
                 } else if (key == "client_ca_file" || key == "client_ca") {
                   readPem(tls.clientCA, value, path, key == "client_ca", directory);
                 } else if (key == "client_auth_type") {
                   tls.clientAuth = clientAuthPolicy(text(value, path), value);
                   authNode = value;
                 } else if (key == "min_version") {
                   minName = text(value, path);
                   minNode = value;
                 } else if (key == "max_version") {
                   maxName = text(value, path);
                   maxNode = value;
                 } else if (key == "prefer_server_cipher_suites") {
                   tls.preferServerCiphers = boolean(value, path);
                 } else if (key == "cipher_suites") {
                   tls.cipherSuites = textList(value, path);
                 } else if (key == "curve_preferences") {
                   tls.curves = textList(value, path);
                 } else if (key == "client_allowed_sans") {
                   unsupportedKey(path, "client certificates are not matched against a list of names",
                                  keyNode);
                 } else {
                   unknownKey(path, keyNode);
                 }
                 // Reached once the value has been accepted. A blank key does not count, so a
                 // section whose keys were left empty is not taken for an attempt to configure
                 // TLS.
                 if (!value.IsNull()) anySetting = true;
               });
  // Resolved after the walk so that an absent key gets its default by the same path as a blank
  // one.
  tls.minVersion = tlsVersion(minName, "tls_server_config.min_version", TLS1_2_VERSION, minNode);
  tls.maxVersion = tlsVersion(maxName, "tls_server_config.max_version", TLS1_3_VERSION, maxNode);
  checkOneForm(tls.certificate, "cert", "cert_file");
  checkOneForm(tls.key, "key", "key_file");
  checkOneForm(tls.clientCA, "client_ca", "client_ca_file");

  checkTls(config, anySetting, minName, maxName, authNode);
}

void readHeaders(const YAML::Node& node, WebConfigFile& config) {
  // Holds the names met so far, blank-valued ones included, so "X-Test" followed by "x-test" is
  // refused even if the first sets nothing.
  std::vector<std::string> names;
  forEachEntry(
      node, "http_server_config.headers",
      [&](const std::string& name, const YAML::Node& value, const YAML::Node& keyNode) {
        const std::string path = "http_server_config.headers." + name;
        if (!text::isToken(name)) {
          fail("http_server_config.headers: \"" + name + "\" is not a valid header name" + where(keyNode));
        }
        // A second copy of a header that the exporter writes itself could contradict it, for
        // example with a different Content-Length.
        if (isReservedHeader(name)) {
          fail("http_server_config.headers." + name +
               " is set by the exporter itself and cannot be configured" + where(keyNode));
        }
        for (const std::string& earlier : names) {
          if (text::sameIgnoringCase(earlier, name))
            fail(path + " is given twice (header names ignore case)" + where(keyNode));
        }
        names.push_back(name);
        std::string headerValue = text(value, path);
        // Read as unsigned so that the bytes of UTF-8 text, 0x80 and up, are not negative and
        // mistaken for control characters. A carriage return or line feed would end the header
        // line early and start another; a tab is allowed.
        for (unsigned char c : headerValue) {
          if ((c < 0x20 && c != '\t') || c == 0x7f) fail(path + " holds a control character" + where(value));
        }
        // As the format says: a blank value leaves the header unset.
        if (!headerValue.empty()) config.headers.emplace_back(name, std::move(headerValue));
      });
}

void readHttp(const YAML::Node& node, WebConfigFile& config) {
  forEachEntry(node, "http_server_config",
               [&](const std::string& key, const YAML::Node& value, const YAML::Node& keyNode) {
                 if (key == "headers") {
                   readHeaders(value, config);
                 } else if (key == "http2") {
                   // HTTP/2 is never offered, so either value leaves the server as it is.
                   if (!value.IsNull()) boolean(value, "http_server_config.http2");
                 } else {
                   unknownKey("http_server_config." + key, keyNode);
                 }
               });
}

bool isBcryptAlphabet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// "$2a$", "$2b$" or "$2y$", a two-digit cost from 04 to 31, "$", then 53 characters of salt
// and hash.
bool isBcryptHash(std::string_view hash) {
  // The length check comes first because the fixed positions below depend on it. 60 is the 7
  // characters of a prefix such as "$2b$12$" plus the 53 that follow.
  if (hash.size() != 60 || hash.substr(0, 2) != "$2") return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[3] != '$' || hash[6] != '$') return false;
  // The first digit may be up to 3, which still lets 32 to 39 through; the range check on the
  // number refuses those. "12" gives 1 * 10 + 2 = 12, and "03" fails as too low.
  if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9') return false;
  int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return false;
  return std::all_of(hash.begin() + 7, hash.end(), isBcryptAlphabet);
}

void readUsers(const YAML::Node& node, WebConfigFile& config) {
  forEachEntry(
      node, "basic_auth_users",
      [&](const std::string& user, const YAML::Node& value, const YAML::Node& keyNode) {
        const std::string path = "basic_auth_users." + user;
        // Basic authentication sends "user:password" and the first colon ends the name, so a user
        // "a:b" would arrive as "a" with a password starting "b:".
        if (user.find(':') != std::string::npos) {
          fail("basic_auth_users: the user name \"" + user +
               "\" holds a colon, which basic authentication cannot send" + where(keyNode));
        }
        // A user with a blank value gets an empty hash here, which the length check refuses, so no
        // user is stored without a password hash.
        std::string hash = text(value, path);
        // The hash itself is not repeated in the message: it is a secret of sorts.
        if (!isBcryptHash(hash)) {
          fail(path +
               " is not a bcrypt hash ($2a$, $2b$ or $2y$, a cost from 04 to 31, 60 characters in all)" +
               where(value));
        }
        config.users.emplace_back(user, std::move(hash));
      });
}

}  // namespace

// The other policies may ask for a certificate but do not check it against an authority, which is
// why checkTls() demands a client CA only for these two.
bool verifies(ClientAuth policy) {
  return policy == ClientAuth::VerifyIfGiven || policy == ClientAuth::RequireAndVerify;
}

// Case is ignored because header names are case-insensitive: "content-type" is as reserved as
// "Content-Type".
bool isReservedHeader(std::string_view name) {
  static constexpr std::string_view kReserved[] = {
      "Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding", "Date", "WWW-Authenticate",
      "Connection",   "Keep-Alive",     "Upgrade",          "Trailer",           "TE",   "Location",
      "Vary",
  };
  for (std::string_view reserved : kReserved) {
    if (text::sameIgnoringCase(reserved, name)) return true;
  }
  return false;
}

// Problems in the text come back in error, not as exceptions. An empty file is a null node, which
// forEachEntry() accepts, so it gives the defaults: no TLS, no users, no extra headers.
ParsedWebConfig parseWebConfig(std::string_view text, const std::string& directory) {
  ParsedWebConfig parsed;
  try {
    YAML::Node root = YAML::Load(std::string(text));
    forEachEntry(root, "", [&](const std::string& key, const YAML::Node& value, const YAML::Node& keyNode) {
      if (key == "tls_server_config") {
        readTls(value, directory, parsed.config);
      } else if (key == "http_server_config") {
        readHttp(value, parsed.config);
      } else if (key == "basic_auth_users") {
        readUsers(value, parsed.config);
      } else if (key == "rate_limit") {
        unsupportedKey(key, "requests are not rate-limited", keyNode);
      } else {
        unknownKey(key, keyNode);
      }
    });
  } catch (const Problem& problem) {
    // Sections read before the problem have already been stored; clearing them keeps a half-read
    // configuration from being used.
    parsed.config = {};
    parsed.error = problem.text;
  } catch (const YAML::Exception& e) {
    parsed.config = {};
    parsed.error = "not valid YAML: " + e.msg;
    if (!e.mark.is_null()) parsed.error += " (line " + std::to_string(e.mark.line + 1) + ")";
  }
  return parsed;
}

}  // namespace http
