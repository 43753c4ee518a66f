#include "internal/kept_families.hpp"

#include <zlib.h>

#include <algorithm>

#include "internal/body_writer.hpp"
#include "internal/gather_from.hpp"
#include "internal/page_writers.hpp"

namespace metrics {

KeptForm EncodeFamilies(const Collector& collector, Format format, MappedBytes storage, std::size_t sizeHint,
                        SampleOrder* order) {
  const Collector* const only[] = {&collector};
  Gathering gathering = GatherFrom(only, order);
  if (!gathering.errors().empty()) {
    KeptForm form;
    form.errors = gathering.errors();
    return form;
  }
  return EncodeGathering(gathering, format, std::move(storage), sizeHint);
}

KeptForm EncodeGathering(const Gathering& gathering, Format format, MappedBytes storage,
                         std::size_t sizeHint) {
  KeptForm form;
  storage.Clear();
  form.bytes = std::move(storage);
  // A little room beyond the last size spares a remap when the page has grown a bit.
  if (sizeHint > form.bytes.capacity()) form.bytes.Reserve(sizeHint + sizeHint / 8);
  auto writer = std::make_unique<BodyWriter>();
  writer->StartInMemory(form.bytes);
  for (const Family& family : gathering.families()) {
    const std::size_t begin = form.bytes.size();
    WritePageFamily(*writer, family, format);
    writer->Flush();
    form.families.push_back({std::string(family.name), family.type, begin, form.bytes.size() - begin, 0, 0});
  }
  writer->Finish();
  form.bytes.ShrinkToFit();
  return form;
}

namespace {

// The piece of the family in `previous` (compressed from `previousPlain`) when its plain bytes
// there are `bytes`, else none. Both forms list their families by name; `from` is where the
// search starts, moved on for the next family.
const KeptForm::Family* SamePiece(std::string_view name, std::string_view bytes, const KeptForm* previous,
                                  const KeptForm* previousPlain, std::size_t& from) {
  if (previous == nullptr || previousPlain == nullptr ||
      previous->families.size() != previousPlain->families.size()) {
    return nullptr;
  }
  const auto& families = previous->families;
  while (from < families.size() && families[from].name < name) ++from;
  if (from == families.size() || families[from].name != name) return nullptr;
  if (previousPlain->BytesOf(previousPlain->families[from]) != bytes) return nullptr;
  return &families[from];
}

}  // namespace

KeptForm CompressFamilies(const KeptForm& plain, MappedBytes storage, const KeptForm* previous,
                          const KeptForm* previousPlain) {
  KeptForm form;
  storage.Clear();
  form.bytes = std::move(storage);
  form.errors = plain.errors;
  form.compressed = true;
  RawDeflater deflater;
  std::size_t from = 0;
  for (const KeptForm::Family& family : plain.families) {
    const std::string_view bytes = plain.BytesOf(family);
    const std::size_t begin = form.bytes.size();
    if (const KeptForm::Family* same = SamePiece(family.name, bytes, previous, previousPlain, from)) {
      form.bytes.Append(previous->BytesOf(*same));
      form.families.push_back({family.name, family.type, begin, same->size, same->crc, same->plainSize});
      continue;
    }
    deflater.AppendPiece(bytes, form.bytes);
    std::uint32_t crc =
        crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    form.families.push_back({family.name, family.type, begin, form.bytes.size() - begin, crc, bytes.size()});
  }
  form.bytes.ShrinkToFit();
  return form;
}

std::shared_ptr<const KeptForm> KeptFamilies::Get(const Collector& collector, std::uint64_t version,
                                                  Format format, bool gzip, Clock::time_point now) {
  std::promise<std::shared_ptr<const KeptForm>> promise;
  {
    std::unique_lock lock(mutex_);
    Slot& slot = SlotOf(format, gzip);
    slot.lastUsed = now;
    LetGoIdle(now);
    // A form of a later version is as good: it was made from what the collector held after
    // the caller read its version, and before now.
    if (slot.form && slot.version >= version) return slot.form;
    if (slot.making.valid() && slot.makingVersion >= version) {
      auto making = slot.making;
      lock.unlock();
      return making.get();
    }
    slot.making = promise.get_future().share();
    slot.makingVersion = version;
  }

  std::shared_ptr<KeptForm> form;
  try {
    form = gzip ? MakeCompressed(collector, version, format, now) : MakePlain(collector, version, format);
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      Slot& slot = SlotOf(format, gzip);
      if (slot.makingVersion == version) slot.making = {};
    }
    promise.set_exception(std::current_exception());
    throw;
  }
  {
    std::lock_guard lock(mutex_);
    Slot& slot = SlotOf(format, gzip);
    Publish(slot, form, version, now);
    if (slot.makingVersion == version) slot.making = {};
  }
  promise.set_value(form);
  return form;
}

std::shared_ptr<KeptForm> KeptFamilies::MakeCompressed(const Collector& collector, std::uint64_t version,
                                                       Format format, Clock::time_point now) {
  // Compressed from the plain form of the same version, which is kept too (a page and its
  // gzip form are what a format costs): the next version's plain form then fills its
  // memory rather than fresh pages, and a plain scrape finds it ready.
  // The compressed form this one replaces, and the plain form it came from while that is
  // still kept: held until the families whose bytes stayed the same have taken its pieces.
  std::shared_ptr<const KeptForm> previous, previousPlain;
  {
    std::lock_guard lock(mutex_);
    const Slot& slot = SlotOf(format, true);
    if (slot.form && slot.version < version) previousPlain = slot.form->plain.lock();
    if (previousPlain) previous = slot.form;
  }
  std::shared_ptr<const KeptForm> plain = Get(collector, version, format, false, now);
  MappedBytes storage;
  {
    std::lock_guard lock(mutex_);
    Slot& slot = SlotOf(format, true);
    // The plain form is the one the kept compressed form came from: that one stays.
    if (previous != nullptr && previousPlain == plain && slot.form.get() == previous.get()) return slot.form;
    storage = TakeStorage(slot, version);
  }
  KeptForm compressed = CompressFamilies(*plain, std::move(storage), previous.get(), previousPlain.get());
  compressed.plain = plain;
  previous.reset();
  previousPlain.reset();
  std::lock_guard lock(mutex_);
  return Share(std::move(compressed), SlotOf(format, true));
}

std::shared_ptr<KeptForm> KeptFamilies::MakePlain(const Collector& collector, std::uint64_t version,
                                                  Format format) {
  // The record, when no other form is being made from it (that one then gathers anew; when two
  // formats are made at once, the second sorts).
  Record record;
  std::shared_ptr<KeptForm> previous;
  {
    std::lock_guard lock(mutex_);
    record = std::exchange(record_, Record());
    previous = SlotOf(format, false).form;
  }
  const std::uint64_t compared = record.number;
  const bool unchanged = GatherRecord(record, collector);
  if (unchanged && previous && previous->input == compared) {
    RestRecord(record);
    std::lock_guard lock(mutex_);
    record_ = std::move(record);  // the latest gathering; one made meanwhile is let go
    return previous;
  }
  previous.reset();
  if (unchanged) WakeWhole(record.gathering, &record.order);  // encoded in this format from what it holds
  KeptForm plain = EncodeRecord(record, format, version);
  RestRecord(record);
  std::lock_guard lock(mutex_);
  if (!unchanged) record.number = IsRecorded(record.gathering) ? ++lastRecordNumber_ : 0;
  plain.input = record.number;
  plainSizes_[static_cast<int>(format)] = plain.bytes.size();
  record_ = std::move(record);
  return Share(std::move(plain), SlotOf(format, false));
}

bool KeptFamilies::GatherRecord(Record& record, const Collector& collector) {
  if (record.number != 0) return Regather(record.gathering, collector, &record.order, pool_);
  const Collector* const only[] = {&collector};
  GatherInto(record.gathering, only, &record.order, pool_);
  return false;
}

KeptForm KeptFamilies::EncodeRecord(const Record& record, Format format, std::uint64_t version) {
  MappedBytes storage;
  std::size_t sizeHint = 0;
  {
    std::lock_guard lock(mutex_);
    storage = TakeStorage(SlotOf(format, false), version);
    sizeHint = plainSizes_[static_cast<int>(format)];
  }
  if (!record.gathering.errors().empty()) {
    KeptForm plain;
    plain.errors = record.gathering.errors();
    return plain;
  }
  return EncodeGathering(record.gathering, format, std::move(storage), sizeHint);
}

void KeptFamilies::RestRecord(Record& record) {
  if (TooLargeToKeep(record.gathering)) {
    record.gathering = Gathering();
    record.number = 0;
  } else {
    Rest(record.gathering);
  }
}

void KeptFamilies::Publish(Slot& slot, std::shared_ptr<KeptForm> form, std::uint64_t version,
                           Clock::time_point now) {
  if (slot.form && slot.version > version) return;  // a later one came first
  slot.form = std::move(form);
  slot.version = version;
  slot.lastUsed = std::max(slot.lastUsed, now);
}

MappedBytes KeptFamilies::TakeStorage(Slot& slot, std::uint64_t version) {
  if (!slot.form || slot.version >= version) return {};
  Leftover& leftover = *slot.leftover;
  {
    std::lock_guard lock(leftover.mutex);
    leftover.wanted = true;
  }
  // Out of date: scrapes that still need it hold their own share. When this was the last
  // one, the form leaves its memory here and now; a holder that lets go of it meanwhile
  // leaves it too.
  slot.form.reset();
  std::lock_guard lock(leftover.mutex);
  leftover.wanted = false;
  return std::move(leftover.bytes);
}

std::shared_ptr<KeptForm> KeptFamilies::Share(KeptForm form, const Slot& slot) {
  return std::shared_ptr<KeptForm>(new KeptForm(std::move(form)), [leftover = slot.leftover](KeptForm* done) {
    {
      std::lock_guard lock(leftover->mutex);
      if (leftover->wanted && leftover->bytes.capacity() == 0) leftover->bytes = std::move(done->bytes);
    }
    delete done;
  });
}

void KeptFamilies::LetGoIdle(Clock::time_point now) {
  for (auto& format : slots_) {
    for (Slot& slot : format) {
      if (slot.form && now - slot.lastUsed > kIdleLimit) slot.form.reset();
    }
  }
}

std::size_t KeptFamilies::RecordBytes() const {
  std::lock_guard lock(mutex_);
  return HeldBytes(record_.gathering);
}

std::size_t KeptFamilies::KeptCount() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& format : slots_) {
    for (const Slot& slot : format) count += slot.form ? 1 : 0;
  }
  return count;
}

}  // namespace metrics
