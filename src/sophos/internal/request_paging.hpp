// Following the API's paging: by page number (tenants, firewalls) and by page key
// (endpoints, alerts). A listing never starts over: the first failed page ends it with the items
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

// The loop every listing follows: asks the page at `position`, hands the decoded answer to
// `take`, then asks the page `next(answer)` names, until it names none. Gives the error of
// the first page that failed, or empty. One answer serves every page, so a pooled answer
// whose pool `take` leaves in place decodes each page into that same pool (values repeated
// across pages are then kept once); a `take` that lets the pool go gives each page its own.
template <class Answer, class Take, class Next>
std::string FollowPages(const Session& session, requestType kind, const std::string& baseURL,
                        const std::string& tenantID, PagePosition position, Take take, Next next) {
  Answer answer;
  for (;;) {
    Fetched fetched = request(session, kind, baseURL, tenantID, position);
    if (!fetched.error.empty()) return std::move(fetched.error);
    if (std::string failed = session.decoder.Decode(fetched.body, answer); !failed.empty()) return failed;
    take(answer);
    std::optional<PagePosition> following = next(answer);
    if (!following) return {};
    position = std::move(*following);
  }
}

// Gathers the items of every page into one listing, whose pool holds the texts of all of
// them.
template <class Answer, class Next, class Item = typename decltype(Answer::Items)::value_type>
Listing<Item> ListPages(const Session& session, requestType kind, const std::string& baseURL,
                        const std::string& tenantID, PagePosition position, Next next) {
  Listing<Item> out;
  out.error = FollowPages<Answer>(
      session, kind, baseURL, tenantID, std::move(position),
      [&out](Answer& answer) {
        if constexpr (requires { answer.Pool; }) out.pool = answer.Pool;
        if (out.items.empty()) out.items.reserve(answer.Items.size());
        for (Item& item : answer.Items) out.items.push_back(std::move(item));
      },
      std::move(next));
  return out;
}

// Page 1, 2, ... while the number of pages reported by the latest answer is at least the
// next page's number.
template <class Answer>
struct NextPageNumber {
  int64_t page = 1;
  std::optional<PagePosition> operator()(const Answer& answer) {
    if (answer.Pages.Total < ++page) return std::nullopt;
    return PagePosition{page};
  }
};

// The page named by the latest answer's next key, until a page has none.
template <class Answer>
struct NextPageKey {
  std::optional<PagePosition> operator()(Answer& answer) const {
    if (answer.Pages.NextKey.empty()) return std::nullopt;
    return PagePosition{std::move(answer.Pages.NextKey)};
  }
};

template <class Answer>
auto ListByPageNumber(const Session& session, requestType kind, const std::string& baseURL,
                      const std::string& tenantID) {
  return ListPages<Answer>(session, kind, baseURL, tenantID, PagePosition{int64_t{1}},
                           NextPageNumber<Answer>{});
}

template <class Answer>
auto ListByPageKey(const Session& session, requestType kind, const std::string& baseURL,
                   const std::string& tenantID) {
  return ListPages<Answer>(session, kind, baseURL, tenantID, PagePosition{int64_t{1}}, NextPageKey<Answer>{});
}

// Follows the page keys, handing each page's items to `visit` and letting the page go (its
// pool with it) before the next is asked, so that however long the listing, only one page is
// held at a time. Gives the error of the first page that failed, after the pages before it
// were handed over.
template <class Answer, class Item = typename decltype(Answer::Items)::value_type>
std::string VisitByPageKey(const Session& session, requestType kind, const std::string& baseURL,
                           const std::string& tenantID, const PageVisitor<Item>& visit) {
  return FollowPages<Answer>(
      session, kind, baseURL, tenantID, PagePosition{int64_t{1}},
      [&visit](Answer& answer) {
        visit(std::span<const Item>(answer.Items));
        answer.Items.clear();
        if constexpr (requires { answer.Pool; }) answer.Pool.reset();
      },
      NextPageKey<Answer>{});
}

}  // namespace sophos
