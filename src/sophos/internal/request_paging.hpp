// Following the API's paging: by page number (tenants, firewalls) and by page key
// (endpoints). A listing never starts over: the first failed page ends it with the items
// gathered so far. (A page the service asks to fetch again later is waited for inside the
// request, and does not count as a failure.)
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/request.hpp"
#include "sophos/listing.hpp"

namespace sophos {

// Asks the page at `position`, then the page `next(answer)` names after each answer, until it
// names none. Every page decodes into the listing's one pool (when its items keep their texts
// in one), so that values repeated across pages are kept once.
template <class Answer, class Next, class Item = typename decltype(Answer::Items)::value_type>
Listing<Item> ListPages(const Session& session, requestType kind, const std::string& baseURL,
                        const std::string& tenantID, PagePosition position, Next next) {
  Listing<Item> out;
  for (;;) {
    Fetched fetched = request(session, kind, baseURL, tenantID, position);
    if (!fetched.error.empty()) {
      out.error = std::move(fetched.error);
      return out;
    }
    Answer answer;
    if constexpr (requires { answer.Pool; }) answer.Pool = out.pool;
    if (std::string failed = session.decoder.Decode(fetched.body, answer); !failed.empty()) {
      out.error = std::move(failed);
      return out;
    }
    if constexpr (requires { answer.Pool; }) out.pool = std::move(answer.Pool);
    if (out.items.empty()) out.items.reserve(answer.Items.size());
    for (Item& item : answer.Items) out.items.push_back(std::move(item));
    std::optional<PagePosition> following = next(answer);
    if (!following) return out;
    position = std::move(*following);
  }
}

// Asks page 1, 2, ... while the number of pages reported by the latest answer is at least
// the next page's number.
template <class Answer>
auto ListByPageNumber(const Session& session, requestType kind, const std::string& baseURL,
                      const std::string& tenantID) {
  int64_t page = 1;
  return ListPages<Answer>(session, kind, baseURL, tenantID, PagePosition{page},
                           [&page](const Answer& answer) -> std::optional<PagePosition> {
                             if (answer.Pages.Total < ++page) return std::nullopt;
                             return PagePosition{page};
                           });
}

// Asks the first page, then each page named by the latest answer's next key until a page
// has none.
template <class Answer>
auto ListByPageKey(const Session& session, requestType kind, const std::string& baseURL,
                   const std::string& tenantID) {
  return ListPages<Answer>(session, kind, baseURL, tenantID, PagePosition{int64_t{1}},
                           [](Answer& answer) -> std::optional<PagePosition> {
                             if (answer.Pages.NextKey.empty()) return std::nullopt;
                             return PagePosition{std::move(answer.Pages.NextKey)};
                           });
}

}  // namespace sophos
