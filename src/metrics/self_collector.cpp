/*
 * Reports on the exporter process itself: its build, its threads and context switches as the
 * kernel's status file gives them, and its heap as the C library's allocator counts it. The status
 * file and the heap counters are read afresh on each Collect, and nothing is kept between calls.
 */
#include "internal/self_collector.hpp"

#include <malloc.h>

#include "buildinfo/buildinfo.hpp"
#include "internal/proc_files.hpp"

namespace metrics {
namespace {

// The descriptors are members handed out by address, so those pointers are good only while the
// collector lives.
class SelfCollector : public Collector {
 public:
  explicit SelfCollector(std::string procRoot) : status_(std::move(procRoot) + "/self/status") {}

  void Describe(std::vector<const Desc*>& out) const override {
    for (const Desc* d : {&buildInfo_, &threads_, &contextSwitches_, &heapInUse_, &heapFree_, &heapSystem_}) {
      out.push_back(d);
    }
  }

  void Collect(SampleSink& out) const override {
    // Label values go by position and must follow the order of the descriptor's label names:
    // version, revision, compiler.
    out.Gauge(buildInfo_, {buildinfo::version(), buildinfo::revision(), buildinfo::compiler()}, 1);
    // A file that cannot be read, a missing line or one without a number just leaves its sample
    // out; the heap gauges are still sent.
    if (auto status = ReadWholeFile(status_)) {
      if (auto line = FindLineValue(*status, "Threads:")) {
        if (auto n = LeadingNumber(*line)) out.Gauge(threads_, {}, *n);
      }
      if (auto line = FindLineValue(*status, "voluntary_ctxt_switches:")) {
        if (auto n = LeadingNumber(*line)) out.Counter(contextSwitches_, {"voluntary"}, *n);
      }
      if (auto line = FindLineValue(*status, "nonvoluntary_ctxt_switches:")) {
        if (auto n = LeadingNumber(*line)) out.Counter(contextSwitches_, {"involuntary"}, *n);
      }
    }
    // Large blocks are mapped apart from the arenas (hblkhd) and count as in use and obtained.
    struct mallinfo2 heap = mallinfo2();
    // In use and free add up to the system figure: with 100 bytes in arenas, 60 of them used and
    // 40 free, and 20 mapped, the gauges read 80, 40 and 120.
    out.Gauge(heapInUse_, {}, static_cast<double>(heap.uordblks + heap.hblkhd));
    out.Gauge(heapFree_, {}, static_cast<double>(heap.fordblks));
    out.Gauge(heapSystem_, {}, static_cast<double>(heap.arena + heap.hblkhd));
  }

 private:
  std::string status_;
  Desc buildInfo_{"estate_exporter_build_info",
                  "A gauge of value 1 whose labels tell the version of the exporter, the source revision "
                  "it was built from and the compiler that built it.",
                  {"version", "revision", "compiler"}};
  Desc threads_{"estate_exporter_threads", "Number of operating-system threads of the exporter.", {}};
  Desc contextSwitches_{
      "estate_exporter_context_switches_total",
      "Context switches of the exporter's threads by kind: voluntary (waiting) or involuntary "
      "(preempted).",
      {"kind"}};
  Desc heapInUse_{"estate_exporter_heap_in_use_bytes", "Heap bytes allocated and not yet freed.", {}};
  Desc heapFree_{
      "estate_exporter_heap_free_bytes", "Heap bytes held by the allocator but not allocated.", {}};
  Desc heapSystem_{"estate_exporter_heap_system_bytes", "Heap bytes obtained from the operating system.", {}};
};

}  // namespace

std::shared_ptr<Collector> NewSelfCollector(std::string procRoot) {
  // The root is the directory where proc is mounted, without a trailing slash: "/proc" gives
  // "/proc/self/status".
  return std::make_shared<SelfCollector>(std::move(procRoot));
}

}  // namespace metrics
