// The status path: a handler over snapshots taken at each request.
#pragma once

#include <functional>

#include "http/handler.hpp"
#include "status/snapshot.hpp"

namespace status {

// Answers any method with the page (or its JSON form), taking a snapshot on the request's
// thread; a query it cannot use gets 400 and one line of text. The answer forbids every script
// and every load but its own inline styles, and is never cached nor sniffed.
//
// Each answer is made for its request alone (a snapshot and a page of some hundred kilobytes for
// a large estate), so at most `inFlight` are made and sent at once: a crowd of requests cannot
// take the process's memory or cores from the sweeps and the scrapes. Beyond that, 503 with
// Retry-After.
inline constexpr int kStatusAnswersInFlight = 2;
http::Handler statusHandler(std::function<Snapshot()> take, int inFlight = kStatusAnswersInFlight);

}  // namespace status
