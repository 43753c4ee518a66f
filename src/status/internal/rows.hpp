// What the HTML and JSON forms share: the rows in the page's order with their states, the
// summary, the filter, and how times and texts are written.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "status/render.hpp"
#include "status/snapshot.hpp"

namespace status {

// The longest error text shown, in characters.
inline constexpr std::size_t kErrorCharacters = 200;

inline constexpr std::array<TenantState, 4> kStates = {TenantState::failing, TenantState::refused,
                                                       TenantState::pending, TenantState::ok};

struct Row {
  const TenantRow* tenant;
  TenantState state;
};

struct Rows {
  std::vector<Row> all;                  // every tenant, in the page's order
  std::array<std::size_t, 4> byState{};  // how many are in each state, by kStates' order
};

// Failing, refused, pending, ok; then by name (bytes), then by ID.
Rows orderedRows(const Snapshot& snapshot);

// Whether the row passes the query's filters.
bool matches(const Row& row, const Query& query);

// "2026-12-18T09:12:05Z".
void appendRfc3339(std::string& out, Time at);
// "just now", "42 s ago", "4 min ago", "3 h ago", "12 d ago".
void appendAge(std::string& out, Time taken, Time at);

// The error text as shown: at most kErrorCharacters characters, "…" after a cut.
std::string shownError(std::string_view error);

}  // namespace status
