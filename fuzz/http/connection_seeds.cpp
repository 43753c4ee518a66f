/*
 * Builds raw HTTP request streams by joining strings, with no HTTP library in between, so
 * malformed input is as easy to write as valid input. Small helpers shape one part each (a field,
 * a head of exact size, a repeated piece), and the final list mixes their results with literal
 * requests. Some sizes follow the server's own limits and others are fixed. Nothing is cached:
 * each call for the list builds several megabytes anew.
 */
#include "connection_seeds.hpp"

#include <cstddef>

#include "http/limits.hpp"

namespace fuzzseeds {
namespace {

constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;

}  // namespace

// Both strings go in unescaped, so a CR LF inside either would start another field.
std::string WithField(const std::string& name, const std::string& value) {
  return "GET /debug HTTP/1.1\r\nHost: x\r\n" + name + ": " + value + "\r\n\r\n";
}

std::string HeadOfSize(const std::string& target, std::size_t size) {
  std::string head = "GET " + target + " HTTP/1.1\r\nHost: x\r\n";
  // The 2 bytes set aside are the closing blank line. For "/metrics" the fixed part is 32 bytes,
  // so a size of 100 leaves 66: one field with a 61-byte value. The size must leave either 0 or at
  // least 5 bytes here, because the subtractions are unsigned.
  std::size_t left = size - head.size() - 2;
  while (left > 0) {
    // "F: " + value + CRLF: 5 bytes besides the value; a last field needs at least 5.
    std::size_t value = left - 5 < 60000 ? left - 5 : 60000;
    std::size_t after = left - value - 5;
    // A remainder of 1 to 4 bytes could not hold another field, so this one gives up 5 bytes to
    // it. With 60,007 left, the value drops from 60,000 to 59,995, and the 7 bytes still due
    // become a field with a 2-byte value.
    if (after > 0 && after < 5) value -= 5;
    head += "F: " + std::string(value, 'f') + "\r\n";
    left -= value + 5;
  }
  return head + "\r\n";
}

std::string Repeated(const std::string& piece, std::size_t times) {
  std::string out;
  // Reserving the full length first avoids regrowing the string over as many as 100,000 appends.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<std::pair<std::string, std::string>> ConnectionSeeds() {
  // Taken from the server's header so that the at-limit and past-limit seeds move with the limits.
  const std::size_t field = http::kFieldLimit, head = http::kHeaderLimit;
  // The seed writer uses each name as a file name, so names must be unique and contain no slash.
  return {
      {"scrape",
       "GET /metrics HTTP/1.1\r\nHost: localhost:8080\r\nAccept: application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3\r\n"
       "Accept-Encoding: gzip\r\n\r\n"},
      {"pipelined",
       "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n"
       "POST /debug HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabcGET //metrics?x HTTP/1.1\r\nHost: "
       "a\r\n\r\n"
       "GET /nowhere HTTP/1.0\r\n\r\n"},
      {"chunked",
       "POST /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n0\r\nT: "
       "v\r\n\r\n"},
      {"expect-continue",
       "POST /debug HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok"},
      {"no-host", "GET /metrics HTTP/1.1\r\n\r\n"},
      {"two-hosts", "GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
      {"value-at-field-limit", WithField("X-Big", std::string(field, 'a'))},
      {"value-past-field-limit", WithField("X-Big", std::string(field + 1, 'a'))},
      {"value-64KiB-1", WithField("X-Big", std::string(64 * kKiB - 1, 'a'))},
      {"value-64KiB", WithField("X-Big", std::string(64 * kKiB, 'a'))},
      {"value-64KiB+1", WithField("X-Big", std::string(64 * kKiB + 1, 'a'))},
      {"value-1MiB", WithField("X-Big", std::string(kMiB, 'a'))},
      {"name-past-field-limit", WithField(std::string(field + 1, 'n'), "v")},
      {"name-64KiB", WithField(std::string(64 * kKiB, 'n'), "v")},
      {"head-at-limit", HeadOfSize("/metrics", head)},
      {"head-past-limit", HeadOfSize("/metrics", head + 1)},
      {"small-fields-10000", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + Repeated("X-F: v\r\n", 10000) + "\r\n"},
      {"small-fields-100000", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + Repeated("X: v\r\n", 100000) + "\r\n"},
      {"target-1MiB", "GET /" + std::string(kMiB, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
      // A path of hundreds of kilobytes not in clean form: the answer is a redirect whose Location
      // repeats it, longer than one field of the checking parser may be.
      {"unclean-target-700KiB", "GET //" + std::string(700 * kKiB, 'u') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"method-1MiB", std::string(kMiB, 'M') + " / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"obs-fold", "GET /debug HTTP/1.1\r\nHost: x\r\nX-Folded: a\r\n b\r\n\r\n"},
      {"nul-in-value", std::string("GET /debug HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n", 38)},
      {"bare-cr", "GET /debug HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n"},
      {"lengths-disagree",
       "POST /debug HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"chunked-and-length",
       "POST /debug HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n"},
      {"trailer-past-field-limit",
       "POST /debug HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
           std::string(field + 1, 't') + "\r\n\r\n"},
      {"chunk-head-without-end", "POST /debug HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
                                     std::string(3 * kMiB, 'e')},
  };
}

}  // namespace fuzzseeds
