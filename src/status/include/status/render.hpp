// The status page and its JSON form, written from a snapshot, and the request that asks for
// them: `q` (a part of a tenant's name or ID, letter case aside), `state` (one of the four
// words, or "any") and `format` ("html" or "json").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "status/snapshot.hpp"

namespace status {

enum class Format { html, json };

struct Query {
  std::string q;                     // empty: any tenant
  std::optional<TenantState> state;  // none: any state
  Format format = Format::html;
};

struct ParsedQuery {
  Query query;
  std::string error;  // empty when the query is usable; else one line saying why not
};

// Reads a request's query string as a form sends it (application/x-www-form-urlencoded).
// Parameters other than the three are ignored; of a repeated one, the first counts.
ParsedQuery parseQuery(std::string_view rawQuery);

// The rows that match `query`, in the page's order; the summary counts every row.
std::string renderHtml(const Snapshot& snapshot, const Query& query);
std::string renderJson(const Snapshot& snapshot, const Query& query);

}  // namespace status
