/*
 * Splits request targets into path and query, cleans and escapes paths, and prepares text for
 * redirects and HTML. parseTarget() decodes the path once, and cleanRequestPath() and escapePath()
 * then work on decoded text, so a path must be escaped again before it goes into a header. The
 * query stays as the client sent it throughout. The functions keep no state, and malformed input
 * comes back as nullopt or, from absoluteRedirectTarget(), as the unchanged target.
 */
#include "internal/url.hpp"

#include <vector>

#include "text/ascii.hpp"
#include "text/html.hpp"

namespace http {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "%", "?" and "#" are left out on purpose: kept bare in a decoded path, they would be read as an
// escape, a query or a fragment.
bool keptInPath(char c) {
  if (isLetter(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

bool holdsControlByte(std::string_view text) {
  // Unsigned, so that bytes from 0x80 up do not compare as negative and pass for control bytes.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Invalid is a colon with nothing before it, as in ":x"; None means the text can still be a path.
enum class SchemeScan { None, Found, Invalid };

// A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
SchemeScan scanScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isLetter(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeScan::None;
      continue;
    }
    if (c == ':') return i == 0 ? SchemeScan::Invalid : SchemeScan::Found;
    return SchemeScan::None;
  }
  return SchemeScan::None;
}

}  // namespace

// "a%20b" gives "a b"; a "%" without two hex digits after it fails the whole text. "+" stays a
// plus, and "%2F" becomes an ordinary slash.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = text::hexDigitValue(text[i + 1]);
    int low = text::hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<Target> parseTarget(std::string_view target) {
  std::string_view rest = target;
  if (target == "*") return Target{"*", "", false};
  if (rest.empty()) return std::nullopt;
  if (rest.front() != '/') {
    // Absolute form: scheme "://" authority, then the path.
    if (scanScheme(rest) != SchemeScan::Found) return std::nullopt;
    size_t colon = rest.find(':');
    if (rest.substr(colon, 3) != "://") return std::nullopt;
    rest.remove_prefix(colon + 3);
    size_t pathStart = rest.find_first_of("/?");
    rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  }
  Target parsed;
  // The query is split off before decoding, so an encoded "%3F" stays part of the path.
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parsed.hasQuery = true;
    parsed.rawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  std::optional<std::string> path = percentDecode(rest);
  if (!path) return std::nullopt;
  parsed.path = std::move(*path);
  return parsed;
}

// "/a/./b//../c" gives "/a/c": empty and "." segments are skipped, and ".." removes "b". A ".."
// with nothing left to remove is ignored, so the result never climbs above "/". It starts with "/"
// even for a relative path, and ends with one only when it is "/" itself.
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string clean;
  for (std::string_view segment : segments) {
    clean += '/';
    clean += segment;
  }
  return clean.empty() ? "/" : clean;
}

// Puts back the closing slash that cleanPath() drops, so "/a//b/" becomes "/a/b/" and not "/a/b".
std::string cleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string clean = cleanPath(path);
  if (path.back() == '/' && clean != "/") clean += '/';
  return clean;
}

std::string escapePath(std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (keptInPath(c)) {
      out += c;
    } else {
      // A signed char from 0x80 up would shift to a negative index into the digits.
      unsigned char byte = static_cast<unsigned char>(c);
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

// ASCII passes through untouched, "%" included, so text that is already escaped is not escaped
// twice.
std::string escapeNonASCII(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 128) {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const std::string_view reference = text::htmlReference(c);
    if (reference.empty()) {
      out += c;
    } else {
      out += reference;
    }
  }
  return out;
}

// Makes a relative target absolute from the root, not from the request's path: "a/../b?x=1"
// becomes "/b?x=1".
std::string absoluteRedirectTarget(std::string_view target) {
  // Targets that are not plain paths are left to the client to resolve: anything with a
  // scheme or a host, and anything that is not a well-formed URL at all.
  if (holdsControlByte(target)) return std::string(target);
  SchemeScan scheme = scanScheme(target);
  if (scheme != SchemeScan::None) return std::string(target);
  std::string_view withoutFragment = target.substr(0, target.find('#'));
  std::string_view fragment = target.substr(withoutFragment.size());
  if (!fragment.empty() && !percentDecode(fragment.substr(1))) return std::string(target);
  std::string_view pathPart = withoutFragment.substr(0, withoutFragment.find('?'));
  // "//host/a" names a host and is returned as it is; in "///a" the host is empty, so it is
  // cleaned as a local path to "/a".
  if (pathPart.starts_with("//") && !pathPart.starts_with("///")) {
    std::string_view host = pathPart.substr(2, pathPart.find('/', 2) - 2);
    if (!host.empty()) return std::string(target);
  } else if (!pathPart.starts_with("/")) {
    // A colon before the first slash cannot stand in a relative path. This catches targets such as
    // "1a:b", where scanScheme() finds no scheme because of the leading digit.
    std::string_view firstSegment = pathPart.substr(0, pathPart.find('/'));
    if (firstSegment.find(':') != std::string_view::npos) return std::string(target);
  }
  if (!percentDecode(pathPart)) return std::string(target);

  std::string absolute;
  if (!target.starts_with("/")) absolute = "/";
  absolute.append(target);
  size_t question = absolute.find('?');
  std::string query = question == std::string::npos ? "" : absolute.substr(question);
  std::string path = absolute.substr(0, question);
  // `path` is never empty here: `absolute` starts with "/", even for an empty target.
  bool trailingSlash = path.back() == '/';
  std::string clean = cleanPath(path);
  if (trailingSlash && clean.back() != '/') clean += '/';
  return clean + query;
}

}  // namespace http
