// Requests that reach every limit of the metrics port's parser and server: the seeds of the
// connection fuzz target, and the cases its replay test runs through the same path.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace fuzzseeds {

// Named byte streams, as a client would send them on one connection.
std::vector<std::pair<std::string, std::string>> ConnectionSeeds();

// A GET of `target` whose head, from the request line to the blank line that ends it, is
// exactly `size` bytes: filler fields of up to 60,000 bytes make up the rest.
std::string HeadOfSize(const std::string& target, std::size_t size);
// A GET of /debug with one more field, as given.
std::string WithField(const std::string& name, const std::string& value);
// `piece`, `times` times over.
std::string Repeated(const std::string& piece, std::size_t times);

}  // namespace fuzzseeds
