#include "internal/page.hpp"

#include <algorithm>
#include <optional>

#include "internal/gather_from.hpp"
#include "internal/names.hpp"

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

// Gathered apart, the collectors' families are what one gathering of them all would give as
// long as nothing was rejected, no family came from two of them and none took the name of
// another's histogram series: then no check of one collector's samples depended on another's.
bool Page::JoinApart() {
  if (!fresh_.errors().empty()) return false;
  for (const auto& form : forms_) {
    if (!form->errors.empty()) return false;
  }
  for (const Family& family : fresh_.families()) parts_.push_back({&family, nullptr, nullptr});
  for (const auto& form : forms_) {
    for (const KeptForm::Family& family : form->families) parts_.push_back({nullptr, form.get(), &family});
  }
  std::sort(parts_.begin(), parts_.end(),
            [](const Page::Part& a, const Page::Part& b) { return PartName(a) < PartName(b); });
  if (!PartsClash(parts_)) return true;
  parts_.clear();
  return false;
}

void Page::UseFreshOnly() {
  parts_.clear();
  forms_.clear();
  if (!fresh_.errors().empty()) return;
  for (const Family& family : fresh_.families()) parts_.push_back({&family, nullptr, nullptr});
}

std::vector<KeptFamilies*> PageGathering::KeptOf(std::size_t collectors) {
  std::lock_guard lock(mutex_);
  while (kept_.size() < collectors) kept_.push_back(std::make_unique<KeptFamilies>(&pool_));
  std::vector<KeptFamilies*> kept;
  for (std::size_t i = 0; i < collectors; ++i) kept.push_back(kept_[i].get());
  return kept;
}

Page PageGathering::Gather(Format format, bool gzip) {
  Page page(pool_);
  const std::vector<const Collector*> all = registry_.Collectors();
  const std::vector<KeptFamilies*> kept = KeptOf(all.size());
  std::vector<const Collector*> fresh;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The version is read before the collector runs (if it has to), so that a change made
    // meanwhile leaves the form kept under an older version than the next page will read.
    std::optional<std::uint64_t> version = all[i]->ChangeVersion();
    if (version) {
      page.AddForm(kept[i]->Get(*all[i], *version, format, gzip));
    } else {
      fresh.push_back(all[i]);
    }
  }
  const bool allFresh = fresh.size() == all.size();
  page.SetFresh(GatherFrom(fresh, nullptr, &pool_));
  // Otherwise (a stored clash, say) the page is gathered whole, so that its errors are exactly
  // those of Registry::Gather(), in their order.
  if (allFresh || !page.JoinApart()) {
    if (!allFresh) page.SetFresh(GatherFrom(all, nullptr, &pool_));
    page.UseFreshOnly();
  }
  return page;
}

PageGathering::Figures PageGathering::CurrentFigures() const {
  Figures figures{pool_.CurrentFigures(), 0};
  std::lock_guard lock(mutex_);
  for (const auto& kept : kept_) figures.resting += kept->RecordBytes();
  return figures;
}

}  // namespace metrics
