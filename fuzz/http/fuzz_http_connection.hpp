// One connection to the metrics port carrying the given bytes (the connection fuzz target's
// body, also replayed by a test over the seeds). Gives what is wrong with the server's
// answers (not whole, not well framed, an unexpected status, bytes after a refusal), or
// nothing when all is well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzConnection(const std::uint8_t* data, std::size_t size);
