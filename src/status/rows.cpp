/*
 * Prepares what both forms of the page write: tenants are given their state, counted and sorted,
 * then each row can be tested against the query. The rest turns times, ages and error texts into
 * the wording shown. Rows hold pointers to the snapshot's tenants, not copies, so the snapshot
 * must outlive them.
 */
#include "internal/rows.hpp"

#include <algorithm>
#include <cstdio>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace status {

Rows orderedRows(const Snapshot& snapshot) {
  Rows rows;
  rows.all.reserve(snapshot.tenants.size());
  for (const TenantRow& tenant : snapshot.tenants) {
    const TenantState state = stateOf(tenant.listings);
    rows.all.push_back({&tenant, state});
    // The enum's values run from 0 in the order of kStates, so the state itself is the index.
    ++rows.byState[static_cast<std::size_t>(state)];
  }
  std::sort(rows.all.begin(), rows.all.end(), [](const Row& a, const Row& b) {
    // Compares the enum's values, so the order of its declaration is the order of the page.
    if (a.state != b.state) return a.state < b.state;
    if (a.tenant->name != b.tenant->name) return a.tenant->name < b.tenant->name;
    return a.tenant->id < b.tenant->id;
  });
  return rows;
}

namespace {

// Whether `part`, already in lower case, occurs in `text` with its ASCII letters lowered.
bool containsLowered(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < part.size() && text::lowerAscii(text[at + i]) == part[i]) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

}  // namespace

bool matches(const Row& row, const Query& query) {
  if (query.state && row.state != *query.state) return false;
  if (query.q.empty()) return true;
  // Lowered once here, as containsLowered lowers only the text it searches.
  const std::string part = text::loweredAscii(query.q);
  return containsLowered(row.tenant->name, part) || containsLowered(row.tenant->id, part);
}

void appendRfc3339(std::string& out, Time at) {
  using namespace std::chrono;
  // floor, not a cast, which would round towards zero: half a second before 1970 must fall in
  // 23:59:59 of the day before, keeping the time of day from going negative.
  const auto secondsSinceEpoch = floor<seconds>(at);
  const auto day = floor<days>(secondsSinceEpoch);
  const year_month_day date(day);
  const hh_mm_ss time(secondsSinceEpoch - day);
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                                   unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                                   int(time.minutes().count()), int(time.seconds().count()));
  out.append(buffer, static_cast<std::size_t>(length));
}

void appendAge(std::string& out, Time taken, Time at) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(taken - at).count();
  // Also takes in a time later than the snapshot, whose difference is negative.
  if (seconds < 5) {
    out += "just now";
    return;
  }
  long long amount = seconds;
  const char* unit = " s ago";
  // Each unit starts at two of it, so no age reads as 1: 119 gives "119 s ago", 120 "2 min ago",
  // 7199 "119 min ago", 7200 "2 h ago", 172800 "2 d ago". Division drops the remainder.
  if (seconds >= 2 * 86400) {
    amount = seconds / 86400;
    unit = " d ago";
  } else if (seconds >= 2 * 3600) {
    amount = seconds / 3600;
    unit = " h ago";
  } else if (seconds >= 120) {
    amount = seconds / 60;
    unit = " min ago";
  }
  out += std::to_string(amount);
  out += unit;
}

std::string shownError(std::string_view error) {
  const std::string_view kept = text::firstCharacters(error, kErrorCharacters);
  std::string out(kept);
  // Fewer bytes kept than given means a cut; the mark comes on top of kErrorCharacters.
  if (kept.size() < error.size()) out += "\xe2\x80\xa6";  // …
  return out;
}

}  // namespace status
