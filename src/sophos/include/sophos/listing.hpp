// What a paged listing gives: every item of every page, or the items gathered until the
// first failure together with its error.
#pragma once

#include <memory>
#include <string>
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

}  // namespace sophos
