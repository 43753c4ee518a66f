// What a paged listing gives: every item of every page, or the items gathered until the
// first failure together with its error. A listing whose items are only counted hands its
// pages over one at a time instead, and gives only the error.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sophos {

class TextPool;

template <class Item>
struct Listing {
  std::vector<Item> items;
  std::string error;  // empty on success; when set, callers discard the items
  // Holds the texts and lists of the items when they keep theirs in a pool (firewalls,
  // endpoints): whoever keeps the items keeps this too.
  std::shared_ptr<TextPool> pool = nullptr;
};

// Hears each page's items as the page arrives, in page order, on the listing's thread. The
// items, and the texts they point to, live only until it returns.
// Whether a listing's error is the service's 403: the tenant refuses this account access, as
// opposed to a listing that failed otherwise (a lasting failure of the service with
// FailureMode::Continue, an answer that could not be decoded, a body cut short).
bool IsForbidden(std::string_view error);

template <class Item>
using PageVisitor = std::function<void(std::span<const Item> items)>;

}  // namespace sophos
