// The few URL operations the HTTP front needs: reading a request-target, cleaning a path,
// and writing a path back into a URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Target {
  std::string path;      // percent-decoded
  std::string rawQuery;  // after the first "?", as received
  bool hasQuery = false;
};

// Splits a request-target (origin form "/p?q", absolute form "http://host/p?q", or "*") and
// decodes its path. Empty when the target is of no known form or holds a "%" that is not
// followed by two hexadecimal digits.
std::optional<Target> parseTarget(std::string_view target);

// Decodes %XX sequences; "+" stays "+". Empty on a malformed sequence.
std::optional<std::string> percentDecode(std::string_view text);

// The lexical clean form of a slash-separated path: "/" in front, runs of slashes made one,
// "." segments dropped, ".." dropped with the segment before it (at the root, alone), no
// slash at the end except for "/" itself.
std::string cleanPath(std::string_view path);

// The form a request path is redirected to: an empty path becomes "/", and a trailing slash
// of a path other than the root is kept.
std::string cleanRequestPath(std::string_view path);

// Percent-encodes a path for a URL: letters, digits, "-._~" and "$&+,/:;=@" stay, every other
// byte becomes %XX with upper-case digits.
std::string escapePath(std::string_view path);

// Writes each byte of value 128 or more as "%" and two lower-case hexadecimal digits.
std::string escapeNonASCII(std::string_view text);

// Escapes the five characters that matter in HTML text and attributes.
std::string escapeHTML(std::string_view text);

// The absolute form of a redirect target given as a URL or a path: a target that names a
// scheme or a host, or that does not parse as a URL, stays as it is; otherwise it gets a
// leading "/", its path part is cleaned (keeping a trailing slash) and its query put back.
std::string absoluteRedirectTarget(std::string_view target);

}  // namespace http
