/*
 * Lists the optional metric sets and makes those that the configuration names. makeExtraSets walks
 * the table, not the names, so the sets come out in table order whatever order the names were
 * given in, and a name missing from the table makes no set. The ExtraSet methods here are defaults
 * that do nothing, so a set overrides only those it needs.
 */
#include "inventory/extra_sets.hpp"

#include "inventory/alerts_set.hpp"
#include "inventory/estate.hpp"
#include "inventory/posture_set.hpp"
#include "inventory/unhealthy_set.hpp"

namespace inventory {
namespace {

// Takes the options without using them, so that it has the signature of makeUnhealthy and both fit
// the table's make field.
template <class Set>
std::unique_ptr<ExtraSet> make(const EstateOptions&) {
  return std::make_unique<Set>();
}

std::unique_ptr<ExtraSet> makeUnhealthy(const EstateOptions& options) {
  return std::make_unique<UnhealthySet>(options.unhealthyEndpointsPerTenant);
}

// Every extra set: its name in EXTRA_METRICS and how it is made. Its families come on the page
// in this order, after the families every estate has.
constexpr ExtraSetKind kExtraSets[] = {
    {"posture", make<PostureSet>},
    {"alerts", make<AlertsSet>},
    {"unhealthy", makeUnhealthy},
};

}  // namespace

std::unique_ptr<ListingReader<sophos::Endpoint>> ExtraSet::readEndpoints(
    const ListedTenant&, std::chrono::system_clock::time_point) {
  return nullptr;
}

std::unique_ptr<ListingReader<sophos::Alert>> ExtraSet::readAlerts(const ListedTenant&) { return nullptr; }

void ExtraSet::tenantsListed(const std::vector<std::string>&) {}

std::span<const ExtraSetKind> extraSetKinds() { return kExtraSets; }

std::vector<std::string_view> extraSetNames() {
  std::vector<std::string_view> names;
  for (const ExtraSetKind& kind : kExtraSets) names.push_back(kind.name);
  return names;
}

std::vector<std::unique_ptr<ExtraSet>> makeExtraSets(const ExtraSetNames& names,
                                                     const EstateOptions& options) {
  std::vector<std::unique_ptr<ExtraSet>> sets;
  for (const ExtraSetKind& kind : kExtraSets) {
    if (names.contains(kind.name)) sets.push_back(kind.make(options));
  }
  return sets;
}

}  // namespace inventory
