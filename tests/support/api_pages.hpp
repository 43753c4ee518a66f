// Answers of the vendor's list requests, as JSON text, for the API client's tests and
// benchmarks: the items as the test writes them, the paging block as the test needs it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// {"items":[<each item>],"pages":<pages>}, the items being JSON objects; without a "pages"
// key when `pages` is empty.
inline std::string listPage(const std::vector<std::string>& items, std::string_view pages = {}) {
  std::string page = R"({"items":[)";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) page += ',';
    page += items[i];
  }
  page += ']';
  if (!pages.empty()) page.append(R"(,"pages":)").append(pages);
  page += '}';
  return page;
}

// The paging block of a page that names the key of the next one.
inline std::string nextKeyPages(std::string_view nextKey) {
  return std::string(R"({"nextKey":")").append(nextKey).append(R"("})");
}

}  // namespace testsupport
