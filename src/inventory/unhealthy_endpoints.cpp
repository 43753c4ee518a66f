/*
 * Picks the first `cap` unhealthy endpoints in a fixed order and counts the rest, without holding
 * them all at once. add() gathers candidates, and keepFirst() sorts, merges and cuts them whenever
 * twice the cap have gathered. The last one kept then serves as a bound that turns later
 * candidates away early. result() makes the final cut and packs the remaining texts into one
 * string, which operator[] slices by offset and size.
 */
#include "inventory/unhealthy_endpoints.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace inventory {

namespace {

// Kept copies are chosen from at most this many times the cap before the surplus goes.
constexpr std::size_t kSlack = 2;

}  // namespace

UnhealthyEndpoint UnhealthyEndpoints::operator[](std::size_t i) const {
  const Entry& entry = entries_[i];
  const std::string_view texts = texts_;
  return {texts.substr(entry.idAt, entry.idSize),
          texts.substr(entry.hostnameAt, entry.hostnameSize),
          entry.health,
          entry.threats,
          entry.services,
          entry.server};
}

UnhealthyTally::UnhealthyTally(std::size_t cap) : cap_(cap) {}

// Health goes first, by the numeric order of StatusReading. The fields after the hostname break
// ties, so the choice does not depend on the order of arrival.
bool UnhealthyTally::before(const Candidate& a, const Candidate& b) {
  // std::string_view compares its bytes as unsigned char.
  return std::tie(a.health, a.hostname, a.id, a.threats, a.services, a.server) <
         std::tie(b.health, b.hostname, b.id, b.threats, b.services, b.server);
}

bool UnhealthyTally::alike(const Candidate& a, const Candidate& b) {
  return std::tie(a.health, a.hostname, a.id, a.threats, a.services, a.server) ==
         std::tie(b.health, b.hostname, b.id, b.threats, b.services, b.server);
}

void UnhealthyTally::add(std::span<const sophos::Endpoint> endpoints) {
  for (const sophos::Endpoint& endpoint : endpoints) {
    const StatusReading health = readStatus(endpoint.Health.Overall);
    if (health == StatusReading::Good) continue;
    // A cap of 0 must not reach keepFirst() with a candidate: it would cut them all and then call
    // back() on an empty vector.
    if (cap_ == 0) {
      ++unlisted_;
      continue;
    }
    Candidate candidate{std::string(endpoint.ID.view()),
                        std::string(endpoint.Hostname.view()),
                        health,
                        readStatus(endpoint.Health.Threats.Status),
                        readStatus(endpoint.Health.Services.Status),
                        endpoint.Type == "server"};
    // Past the last one kept, it can never be listed: counted at once, not copied.
    if (lastKept_ && before(*lastKept_, candidate)) {
      ++unlisted_;
      continue;
    }
    candidates_.push_back(std::move(candidate));
    // A cut leaves at most `cap_` candidates, so at least `cap_` more must arrive before the next
    // sort. With a cap of 2, the fourth candidate triggers it.
    if (candidates_.size() >= kSlack * cap_) keepFirst();
  }
}

void UnhealthyTally::keepFirst() {
  std::sort(candidates_.begin(), candidates_.end(), before);
  // Alike candidates are one series: merged into the first of them.
  auto kept = candidates_.begin();
  // Sorting has put alike candidates side by side. For x, x, y the first x ends with both counts,
  // y moves into the second place, and the third is erased below.
  for (auto it = candidates_.begin(); it != candidates_.end(); ++it) {
    // Met only by the first candidate, which would otherwise be merged with itself and counted
    // twice.
    if (it == kept) continue;
    if (alike(*kept, *it)) {
      kept->times += it->times;
    } else if (++kept != it) {
      *kept = std::move(*it);
    }
  }
  if (!candidates_.empty()) candidates_.erase(kept + 1, candidates_.end());
  if (candidates_.size() <= cap_) return;
  // Each cut candidate counts with all its merged copies, just as add() counts each copy it turns
  // away.
  for (auto it = candidates_.begin() + static_cast<std::ptrdiff_t>(cap_); it != candidates_.end(); ++it) {
    unlisted_ += it->times;
  }
  candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(cap_), candidates_.end());
  lastKept_ = candidates_.back();
}

UnhealthyEndpoints UnhealthyTally::result() {
  keepFirst();
  UnhealthyEndpoints out;
  std::size_t textSize = 0;
  for (const Candidate& candidate : candidates_) textSize += candidate.id.size() + candidate.hostname.size();
  out.texts_.reserve(textSize);
  out.entries_.reserve(candidates_.size());
  for (const Candidate& candidate : candidates_) {
    UnhealthyEndpoints::Entry entry;
    // Offsets, unlike views, stay right when the string is copied or moved. An id of 2 bytes and a
    // hostname of 3 give offsets 0 and 2, and the next id starts at 5.
    entry.idAt = static_cast<std::uint32_t>(out.texts_.size());
    entry.idSize = static_cast<std::uint32_t>(candidate.id.size());
    out.texts_ += candidate.id;
    entry.hostnameAt = static_cast<std::uint32_t>(out.texts_.size());
    entry.hostnameSize = static_cast<std::uint32_t>(candidate.hostname.size());
    out.texts_ += candidate.hostname;
    entry.health = candidate.health;
    entry.threats = candidate.threats;
    entry.services = candidate.services;
    entry.server = candidate.server;
    out.entries_.push_back(entry);
  }
  out.unlisted_ = unlisted_;
  return out;
}

UnhealthyEndpoints listUnhealthy(std::span<const sophos::Endpoint> endpoints, std::size_t cap) {
  UnhealthyTally tally(cap);
  tally.add(endpoints);
  return tally.result();
}

// The enum value is the index, so kStatusNames must keep the order of StatusReading.
std::string_view statusLabel(StatusReading status) { return kStatusNames[static_cast<std::size_t>(status)]; }

std::string_view typeLabel(bool server) { return server ? kServerType : kWorkstationType; }

}  // namespace inventory
