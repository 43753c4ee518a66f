// Following the API's paging: by page number (tenants, firewalls) and by page key
// (endpoints). A listing never starts over: the first failed page ends it with the items
// gathered so far. (A page the service asks to fetch again later is waited for inside the
// request, and does not count as a failure.)
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sophos/decode.hpp"
#include "sophos/request.hpp"

namespace sophos {

template <class Item>
struct Listing {
  std::vector<Item> items;
  std::string error;  // empty on success; when set, callers discard the items
  // Holds the texts and lists of the items when they keep theirs in a pool (firewalls,
  // endpoints):
  // whoever keeps the items keeps this too.
  std::shared_ptr<TextPool> pool = nullptr;
};

// Asks page 1, 2, ... while the number of pages reported by the latest answer is at least
// the next page's number.
template <class Answer, class Item = typename decltype(Answer::Items)::value_type>
Listing<Item> listByPageNumber(requestType kind, const std::string& baseURL, const std::string& tenantID) {
  Listing<Item> out;
  for (int64_t page = 1, total = 1; total >= page; ++page) {
    Fetched fetched = request(kind, baseURL, tenantID, PagePosition{page});
    if (!fetched.error.empty()) {
      out.error = std::move(fetched.error);
      return out;
    }
    Answer answer;
    if constexpr (requires { answer.Pool; }) answer.Pool = out.pool;  // one pool for every page
    if (std::string failed = Decode(fetched.body, answer); !failed.empty()) {
      out.error = std::move(failed);
      return out;
    }
    if constexpr (requires { answer.Pool; }) out.pool = std::move(answer.Pool);
    total = answer.Pages.Total;
    for (Item& item : answer.Items) out.items.push_back(std::move(item));
  }
  return out;
}

// Asks the first page, then each page named by the latest answer's next key until a page
// has none.
template <class Answer, class Item = typename decltype(Answer::Items)::value_type>
Listing<Item> listByPageKey(requestType kind, const std::string& baseURL, const std::string& tenantID) {
  Listing<Item> out;
  PagePosition position{int64_t{1}};
  for (;;) {
    Fetched fetched = request(kind, baseURL, tenantID, position);
    if (!fetched.error.empty()) {
      out.error = std::move(fetched.error);
      return out;
    }
    Answer answer;
    // Every page decodes into the listing's one pool, so values repeated across pages are
    // kept once.
    if constexpr (requires { answer.Pool; }) answer.Pool = out.pool;
    if (std::string failed = Decode(fetched.body, answer); !failed.empty()) {
      out.error = std::move(failed);
      return out;
    }
    if constexpr (requires { answer.Pool; }) out.pool = std::move(answer.Pool);
    if (out.items.empty()) out.items.reserve(answer.Items.size());
    for (Item& item : answer.Items) out.items.push_back(std::move(item));
    if (answer.Pages.NextKey.empty()) return out;
    position = std::move(answer.Pages.NextKey);
  }
}

}  // namespace sophos
