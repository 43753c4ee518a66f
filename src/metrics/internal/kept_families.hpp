// A collector's families kept from one page to the next, for as long as its version stands.
//
// A collector that reports a change version (Collector::ChangeVersion) has its families
// gathered, checked, sorted and encoded once per version and format; every page asked for
// in the meantime sends those bytes again, and a gzip page sends their compressed pieces.
// A kept form is immutable once made and shared by the scrapes that use it; when several
// scrapes need the same form at once, one makes it and the others wait for it rather than
// making it again. A form nobody asked for in a while is let go.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/deflate_pieces.hpp"
#include "internal/gather_from.hpp"
#include "internal/mapped_memory.hpp"
#include "internal/negotiation.hpp"
#include "metrics/collector.hpp"

namespace metrics {

// One collector's families at one version, in one format, plain or compressed.
struct KeptForm {
  struct Family {
    std::string name;
    MetricType type = MetricType::Untyped;
    std::size_t begin = 0;  // where its bytes start in `bytes`
    std::size_t size = 0;
    std::uint32_t crc = 0;        // compressed forms: CRC-32 of the plain bytes
    std::uint64_t plainSize = 0;  // compressed forms: number of plain bytes
  };

  // The collector's rejected samples, in the order they came; when there are any, the page
  // cannot be written and nothing is encoded.
  std::vector<std::string> errors;
  std::vector<Family> families;  // by name
  bool compressed = false;
  MappedBytes bytes;  // the families one after the other, each encoded (or a deflate piece)
  // A compressed form: the plain form it was compressed from, for as long as that is kept
  // anyway, so that the next version's compressed form can tell which families kept their bytes.
  std::weak_ptr<const KeptForm> plain;
  // A plain form: the number of the recorded gathering it was encoded from, or 0 (see
  // KeptFamilies::Record).
  std::uint64_t input = 0;

  std::string_view BytesOf(const Family& family) const {
    return bytes.view().substr(family.begin, family.size);
  }
  DeflatedPiece PieceOf(const Family& family) const {
    return {BytesOf(family), family.crc, family.plainSize};
  }
};

class StoragePool;

// The kept forms of one collector.
class KeptFamilies {
 public:
  using Clock = std::chrono::steady_clock;

  // Gatherings take their storage from `pool` (and give it back) when there is one.
  explicit KeptFamilies(StoragePool* pool = nullptr) : pool_(pool) {}
  // A form not asked for in this long is let go, so that a format one client asked for
  // once is not kept for ever.
  static constexpr Clock::duration kIdleLimit = std::chrono::minutes(5);

  // The collector's families in `format` (compressed when `gzip`) as at `version` or later,
  // which the caller read from the collector before calling. Made now, by running the
  // collector, when no form of that version or a later one is kept or being made.
  std::shared_ptr<const KeptForm> Get(const Collector& collector, std::uint64_t version, Format format,
                                      bool gzip, Clock::time_point now = Clock::now());

  // The number of forms kept; for tests.
  std::size_t KeptCount() const;
  // The bytes the collector's last gathering holds, at rest between pages; for tests.
  std::size_t RecordBytes() const;

 private:
  // Where a slot's out-of-date form leaves its memory, if its last holder lets it go while
  // the next form is about to be made, so that the next form fills memory already mapped.
  struct Leftover {
    std::mutex mutex;
    bool wanted = false;
    MappedBytes bytes;
  };
  struct Slot {
    std::uint64_t version = 0;
    std::shared_ptr<KeptForm> form;  // handed out as const: never changed once made
    Clock::time_point lastUsed;
    // The form being made, when one is, and the version it is made for.
    std::shared_future<std::shared_ptr<const KeptForm>> making;
    std::uint64_t makingVersion = 0;
    std::shared_ptr<Leftover> leftover = std::make_shared<Leftover>();
  };
  static constexpr int kFormats = 4;

  Slot& SlotOf(Format format, bool gzip) { return slots_[static_cast<int>(format)][gzip ? 1 : 0]; }
  void LetGoIdle(Clock::time_point now);
  // The collector's last gathering for a plain form, resting (see Rest) until the next one:
  // when it is recorded (see IsRecorded) and the collector still sends what it holds, a form
  // encoded from it (one whose `input` is `number`) is still the collector's form, and another
  // format is encoded from it without gathering again. Taken by the plain form being made and
  // given back after it.
  struct Record {
    Gathering gathering;
    std::uint64_t number = 0;  // 0 while the record cannot be compared with
    // The order the collector's samples came out in last time, whatever the format.
    SampleOrder order;
  };

  std::shared_ptr<KeptForm> MakeCompressed(const Collector& collector, std::uint64_t version, Format format,
                                           Clock::time_point now);
  std::shared_ptr<KeptForm> MakePlain(const Collector& collector, std::uint64_t version, Format format);
  // Gathers the collector into the record, again from its first change when it can be compared
  // with; whether the collector sent what it holds.
  bool GatherRecord(Record& record, const Collector& collector);
  // The plain form of the record's families, in storage left by the slot's out-of-date form.
  KeptForm EncodeRecord(const Record& record, Format format, std::uint64_t version);
  // Lets the record rest until the next form, or go when an unusual page grew it.
  static void RestRecord(Record& record);
  // Keeps the form in the slot unless a later version is kept there already.
  static void Publish(Slot& slot, std::shared_ptr<KeptForm> form, std::uint64_t version,
                      Clock::time_point now);
  // Lets go of the slot's form when it is older than `version`, and gives its memory when
  // nobody else held it, for the form of `version` to fill; else nothing.
  static MappedBytes TakeStorage(Slot& slot, std::uint64_t version);
  // The form, shared, giving its memory to the slot's leftover when the last holder lets go.
  static std::shared_ptr<KeptForm> Share(KeptForm form, const Slot& slot);

  StoragePool* const pool_;
  mutable std::mutex mutex_;
  Slot slots_[kFormats][2];
  std::size_t plainSizes_[kFormats] = {};  // of the last plain form made, to size the next
  Record record_;
  std::uint64_t lastRecordNumber_ = 0;
};

// Gathers the one collector and encodes its families in `format`, into `storage` (whose
// bytes are dropped, its room kept); `sizeHint` is the expected number of bytes. With `order`,
// the gathering starts from the order of the collector's last one (see SampleOrder).
KeptForm EncodeFamilies(const Collector& collector, Format format, MappedBytes storage, std::size_t sizeHint,
                        SampleOrder* order = nullptr);
// The families of a gathering without rejections encoded in `format`, as above.
KeptForm EncodeGathering(const Gathering& gathering, Format format, MappedBytes storage,
                         std::size_t sizeHint);
// The families of `plain` compressed, each as a deflate piece of its own, into `storage`. A
// family whose plain bytes are those it had in `previousPlain` takes its piece from
// `previous`, the form compressed from that, instead of being compressed again.
KeptForm CompressFamilies(const KeptForm& plain, MappedBytes storage, const KeptForm* previous = nullptr,
                          const KeptForm* previousPlain = nullptr);

}  // namespace metrics
