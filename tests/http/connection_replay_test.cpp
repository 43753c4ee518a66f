// The connection fuzz target's seeds, replayed through the same code path in an ordinary
// test build: every limit of the parser and the server, reached over a socket, must leave the
// answers well framed and the process running.
#include <gtest/gtest.h>

#include <cstdint>

#include "connection_seeds.hpp"
#include "fuzz_http_connection.hpp"

namespace {

TEST(ConnectionReplay, EverySeedEndsItsConnectionWithWellFramedAnswers) {
  for (const auto& [name, bytes] : fuzzseeds::ConnectionSeeds()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FuzzConnection(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "");
  }
}

}  // namespace
