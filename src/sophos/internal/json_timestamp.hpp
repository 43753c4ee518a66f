// RFC 3339 timestamps as the API writes them: 2024-05-01T12:30:00Z, with an optional fraction
// of the second (2024-05-01T12:30:00.123Z) and either "Z" or a numeric offset (+02:00).
#pragma once

#include <string>
#include <string_view>

#include "sophos/records.hpp"
#include "sophos/text_pool.hpp"

namespace sophos {

// Checks `text` and fills `out` (text, instant and offset), the text kept in `pool` (the
// process-wide pool when none). Returns an empty text on success, otherwise what is wrong with
// it; `out` is then left unchanged.
std::string ParseTimestamp(std::string_view text, Timestamp& out, TextPool* pool);

}  // namespace sophos
