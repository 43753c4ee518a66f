#include "metrics/registry.hpp"

#include <algorithm>
#include <mutex>

#include "internal/gather_from.hpp"
#include "internal/kept_families.hpp"
#include "internal/names.hpp"
#include "internal/number_format.hpp"
#include "internal/page.hpp"

namespace metrics {
namespace {

std::string_view PartName(const Page::Part& part) {
  return part.fresh ? part.fresh->name : std::string_view(part.kept->name);
}

MetricType PartType(const Page::Part& part) { return part.fresh ? part.fresh->type : part.kept->type; }

// Whether two parts, sorted by name, came from collectors whose checks depend on each other:
// a family fed by both, or a family named like a series of the other's histogram.
bool PartsClash(const std::vector<Page::Part>& parts) {
  auto byName = [](const Page::Part& part, std::string_view name) { return PartName(part) < name; };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && PartName(parts[i - 1]) == PartName(parts[i])) return true;
    if (PartType(parts[i]) != MetricType::Histogram) continue;
    for (std::string_view suffix : kHistogramSuffixes) {
      const std::string series = std::string(PartName(parts[i])).append(suffix);
      auto at = std::lower_bound(parts.begin(), parts.end(), series, byName);
      if (at != parts.end() && PartName(*at) == series) return true;
    }
  }
  return false;
}

}  // namespace

Page PageGathering::WithFreshParts(Page page) {
  if (page.fresh_.errors().empty()) {
    for (const Family& family : page.fresh_.families()) page.parts_.push_back({&family, nullptr, nullptr});
  }
  return page;
}

Registry::Registry() = default;
Registry::~Registry() = default;

std::string Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return "cannot register an empty collector";
  std::vector<const Desc*> descs;
  collector->Describe(descs);
  for (const Desc* desc : descs) {
    std::string error = DescError(*desc);
    if (!error.empty()) return error;
  }
  std::unique_lock lock(mutex_);
  for (const Desc* desc : descs) {
    for (const auto& registered : descriptors_) {
      for (const Desc* other : registered) {
        if (other->name != desc->name) continue;
        if (other->help == desc->help && other->labelNames == desc->labelNames) {
          return "duplicate metrics collector registration attempted: " + QuoteText(desc->name) +
                 " is already described";
        }
        return "a previously registered descriptor with the same name " + QuoteText(desc->name) +
               " has different label names or a different help text";
      }
    }
  }
  collectors_.push_back(std::move(collector));
  descriptors_.push_back(std::move(descs));
  kept_.push_back(std::make_unique<KeptFamilies>());
  return {};
}

Gathering Registry::Gather() const {
  std::vector<const Collector*> all;
  std::shared_lock lock(mutex_);
  for (const auto& collector : collectors_) all.push_back(collector.get());
  return GatherFrom(all);
}

Page PageGathering::Gather(const Registry& registry, Format format, bool gzip) {
  Page page;
  std::vector<const Collector*> all;
  std::vector<const Collector*> fresh;
  std::shared_lock lock(registry.mutex_);
  for (std::size_t i = 0; i < registry.collectors_.size(); ++i) {
    const Collector& collector = *registry.collectors_[i];
    all.push_back(&collector);
    // The version is read before the collector runs (if it has to), so that a change made
    // meanwhile leaves the form kept under an older version than the next page will read.
    std::optional<std::uint64_t> version = collector.ChangeVersion();
    if (!version) {
      fresh.push_back(&collector);
      continue;
    }
    page.forms_.push_back(registry.kept_[i]->Get(collector, *version, format, gzip));
  }
  page.fresh_ = GatherFrom(fresh);

  // Gathered apart, the collectors' families are what one gathering of them all would give as
  // long as nothing was rejected, no family came from two of them and none took the name of
  // another's histogram series: then no check of one collector's samples depended on
  // another's. Otherwise (a stored clash, say) the page is gathered whole, so that its errors
  // are exactly those of Gather(), in their order.
  if (page.forms_.empty()) return WithFreshParts(std::move(page));  // gathered whole already
  bool apart = page.fresh_.errors().empty();
  for (const auto& form : page.forms_) apart = apart && form->errors.empty();
  if (apart) {
    for (const Family& family : page.fresh_.families()) page.parts_.push_back({&family, nullptr, nullptr});
    for (const auto& form : page.forms_) {
      for (const KeptForm::Family& family : form->families)
        page.parts_.push_back({nullptr, form.get(), &family});
    }
    std::sort(page.parts_.begin(), page.parts_.end(),
              [](const Page::Part& a, const Page::Part& b) { return PartName(a) < PartName(b); });
    apart = !PartsClash(page.parts_);
  }
  if (apart) return page;
  page.parts_.clear();
  page.forms_.clear();
  page.fresh_ = GatherFrom(all);
  return WithFreshParts(std::move(page));
}

}  // namespace metrics
