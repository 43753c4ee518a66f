/*
 * Picks the page format from an Accept header and tells from Accept-Encoding whether gzip may be
 * used. ParseAccept cuts the header into media ranges, NegotiateFormat ranks them by quality, and
 * the first one that FormatOf can map wins; if none does, the answer is the text format. The
 * ranges hold views into the header, so its text must outlive them. Pieces that cannot be read are
 * passed over rather than reported.
 */
#include "internal/negotiation.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace metrics {
namespace {

constexpr std::string_view kProtoType = "application";
constexpr std::string_view kProtoSubtype = "vnd.google.protobuf";
constexpr std::string_view kProtoMessage = "io.prometheus.client.MetricFamily";

std::string_view Trim(std::string_view text, std::string_view chars) {
  std::size_t first = text.find_first_not_of(chars);
  // Text made up only of the given characters, or empty, trims to an empty view.
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::string_view TrimSpaces(std::string_view text) { return Trim(text, " "); }

// Calls `each` with every piece of `text` between separators, empty pieces included.
template <class F>
void Split(std::string_view text, char separator, F&& each) {
  while (true) {
    std::size_t at = text.find(separator);
    // For the last piece `at` is npos, and substr then takes all that remains. "a,,b" gives "a",
    // "" and "b"; empty text gives one empty piece.
    each(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

// A q value as a decimal number. Anything that does not read as one, surrounding spaces
// included, counts as 0; so does NaN, which could not be ranked.
double ParseQuality(std::string_view text) {
  std::string_view digits = text;
  // from_chars does not accept a leading plus, so one is dropped. "+-1" keeps its plus and
  // therefore fails to parse instead of reading as -1.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  double q = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), q);
  if (error == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    // Well-formed but beyond a double: read it again the way strtod saturates (to
    // infinity or to zero).
    return std::strtod(std::string(digits).c_str(), nullptr);
  }
  // The number must fill the whole text: "0.5x" stops at the x and counts as 0.
  if (error != std::errc() || end != digits.data() + digits.size() || std::isnan(q)) return 0;
  return q;
}

struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  // A range without a q parameter ranks as 1.
  double quality = 1;
  std::map<std::string_view, std::string_view> params;
};

std::vector<MediaRange> ParseAccept(std::string_view accept) {
  std::vector<MediaRange> ranges;
  Split(accept, ',', [&](std::string_view piece) {
    piece = TrimSpaces(piece);
    std::size_t semicolon = piece.find(';');
    std::string_view mediaRange = piece.substr(0, semicolon);
    std::string_view params =
        semicolon == std::string_view::npos ? std::string_view{} : piece.substr(semicolon + 1);
    std::size_t slash = mediaRange.find('/');
    // Exactly one slash is required, so "text" and "a/b/c" are both dropped, as is the empty piece
    // of a stray comma.
    if (slash == std::string_view::npos || mediaRange.find('/', slash + 1) != std::string_view::npos) return;
    MediaRange range;
    range.type = TrimSpaces(mediaRange.substr(0, slash));
    range.subtype = TrimSpaces(mediaRange.substr(slash + 1));
    if (semicolon != std::string_view::npos) {
      Split(params, ';', [&](std::string_view param) {
        std::size_t equals = param.find('=');
        if (equals == std::string_view::npos) return;
        std::string_view name = TrimSpaces(param.substr(0, equals));
        std::string_view value = param.substr(equals + 1);
        if (name == "q") {
          // The value goes in untrimmed, unlike the other parameters, so "q= 0.5" counts as 0.
          range.quality = ParseQuality(value);
        } else {
          // When a parameter is repeated, the last value stands.
          range.params[name] = TrimSpaces(value);
        }
      });
    }
    ranges.push_back(std::move(range));
  });
  return ranges;
}

std::optional<Format> FormatOf(const MediaRange& range) {
  auto param = [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = range.params.find(name);
    if (it == range.params.end()) return std::nullopt;
    return it->second;
  };
  // A missing proto parameter compares unequal to the name, so such a range falls through and ends
  // as unsupported.
  if (range.type == kProtoType && range.subtype == kProtoSubtype && param("proto") == kProtoMessage) {
    auto encoding = param("encoding");
    if (encoding == "delimited") return Format::ProtoDelimited;
    if (encoding == "text") return Format::ProtoText;
    if (encoding == "compact-text") return Format::ProtoCompactText;
    return std::nullopt;
  }
  if (range.type == "text" && range.subtype == "plain") {
    auto version = param("version");
    // Plain text matches with no version, an empty one or 0.0.4. Another version gives no format,
    // and the caller goes on to the next range.
    if (!version || version->empty() || *version == "0.0.4") return Format::Text;
  }
  return std::nullopt;
}

}  // namespace

Format NegotiateFormat(std::optional<std::string_view> accept) {
  if (!accept) return Format::Text;
  std::vector<MediaRange> ranges = ParseAccept(*accept);
  // The sort is stable, so ranges of equal quality keep the order of the header. In
  // "text/plain;q=0.5, application/json" the second range is tried first with quality 1, maps to
  // nothing, and text/plain is then chosen.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const MediaRange& a, const MediaRange& b) { return a.quality > b.quality; });
  for (const MediaRange& range : ranges) {
    if (auto format = FormatOf(range)) return *format;
  }
  return Format::Text;
}

std::string_view ContentType(Format format) {
  switch (format) {
    case Format::Text:
      return "text/plain; version=0.0.4; charset=utf-8";
    case Format::ProtoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
    case Format::ProtoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
    case Format::ProtoCompactText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=compact-text";
  }
  // Reached only for a value outside the cases above, which is labelled as text.
  return "text/plain; version=0.0.4; charset=utf-8";
}

// Without the header the answer is no. The name must be gzip alone or be followed directly by a
// semicolon, so a longer name such as "gzipx" does not match.
bool AcceptsGzip(std::optional<std::string_view> acceptEncoding) {
  if (!acceptEncoding) return false;
  bool gzip = false;
  Split(*acceptEncoding, ',', [&](std::string_view piece) {
    piece = Trim(piece, " \t\n\v\f\r");
    if (piece == "gzip" || piece.starts_with("gzip;")) gzip = true;
  });
  return gzip;
}

}  // namespace metrics
