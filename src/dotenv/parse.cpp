#include <algorithm>

#include "internal/patterns.hpp"
#include "internal/steps.hpp"

namespace dotenv::internal {
namespace {

std::vector<std::string_view> splitAtEveryHash(std::string_view line) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (std::size_t hash = line.find('#'); hash != std::string_view::npos; hash = line.find('#', start)) {
    segments.push_back(line.substr(start, hash - start));
    start = hash + 1;
  }
  segments.push_back(line.substr(start));
  return segments;
}

// A segment with a single quote character of either kind opens or closes a quoted stretch.
bool togglesQuotes(std::string_view segment) {
  return std::count(segment.begin(), segment.end(), '"') == 1 ||
         std::count(segment.begin(), segment.end(), '\'') == 1;
}

// Removes "#" comments. The text before the first "#" always stays; a later segment stays
// only while a quote is open, so a "#" inside a quoted value survives. A dropped segment goes
// together with the "#" before it.
std::string stripComments(std::string_view line) {
  if (line.find('#') == std::string_view::npos) return std::string(line);
  std::vector<std::string_view> segmentsToKeep;
  bool quotesAreOpen = false;
  for (std::string_view segment : splitAtEveryHash(line)) {
    bool kept = false;
    if (togglesQuotes(segment)) {
      if (quotesAreOpen) {
        segmentsToKeep.push_back(segment);
        kept = true;
      }
      quotesAreOpen = !quotesAreOpen;
    }
    if (!kept && (segmentsToKeep.empty() || quotesAreOpen)) segmentsToKeep.push_back(segment);
  }
  std::string joined;
  for (std::size_t i = 0; i < segmentsToKeep.size(); ++i) {
    if (i > 0) joined.push_back('#');
    joined.append(segmentsToKeep[i]);
  }
  return joined;
}

// Position of the separator: the first ":" when it comes before the first "=" (or there is
// no "="), otherwise the first "=". npos when the line holds neither.
std::size_t separatorPosition(std::string_view line) {
  const std::size_t firstEquals = line.find('=');
  const std::size_t firstColon = line.find(':');
  if (firstColon != std::string_view::npos && firstColon < firstEquals) return firstColon;
  return firstEquals;
}

std::string keyName(std::string_view keyPart) {
  re2::StringPiece groups[2];
  if (!patterns().exportRegex.Match(keyPart, 0, keyPart.size(), RE2::UNANCHORED, groups, 2)) {
    return std::string(keyPart);  // not reached: the pattern matches any text without a line feed
  }
  return std::string(groups[1].data(), groups[1].size());
}

}  // namespace

bool isIgnoredLine(std::string_view line) {
  const std::string_view trimmed = trimWhiteSpace(line);
  return trimmed.empty() || trimmed.front() == '#';
}

ParsedLine parseLine(std::string_view line, const EnvMap& envMap) {
  if (line.empty()) return {{}, {}, "zero length string"};
  const std::string withoutComments = stripComments(line);
  const std::string_view text = withoutComments;
  const std::size_t separator = separatorPosition(text);
  if (separator == std::string_view::npos) return {{}, {}, "Can't separate key from value"};
  return {keyName(text.substr(0, separator)), parseValue(text.substr(separator + 1), envMap), {}};
}

}  // namespace dotenv::internal

namespace dotenv {

ParseResult Parse(std::istream& stream) {
  ParseResult result;
  std::vector<std::string> lines;
  result.error = internal::readLines(stream, lines);
  if (!result.error.empty()) return result;
  for (const std::string& line : lines) {
    if (internal::isIgnoredLine(line)) continue;
    internal::ParsedLine parsed = internal::parseLine(line, result.envMap);
    if (!parsed.error.empty()) {
      result.error = std::move(parsed.error);
      return result;
    }
    result.envMap.insert_or_assign(std::move(parsed.name), std::move(parsed.value));
  }
  return result;
}

}  // namespace dotenv
