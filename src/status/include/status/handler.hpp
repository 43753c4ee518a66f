// The status path: a handler over snapshots taken at each request.
#pragma once

#include <functional>

#include "http/handler.hpp"
#include "status/snapshot.hpp"

namespace status {

// Answers any method with the page (or its JSON form), taking a snapshot on the request's
// thread; a query it cannot use gets 400 and one line of text. The answer forbids every script
// and every load but its own inline styles, and is never cached nor sniffed.
http::Handler statusHandler(std::function<Snapshot()> take);

}  // namespace status
