/*
 * Reports CPU time, memory, descriptors, limits and start time of the running process from the
 * proc file system. Collect reads the files afresh on each call and passes on what it could parse;
 * an unreadable file costs only the metrics that depend on it. Whether the root directory can be
 * opened is tested once, in the constructor, and if not, Collect reports nothing.
 */
#include "internal/process_collector.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/proc_files.hpp"

namespace metrics {
namespace {

// The kernel reports times in ticks of 1/100 s to user space, whatever its internal rate.
constexpr double kTicksPerSecond = 100;

// The fields of /proc/<pid>/stat that the metrics need.
struct StatLine {
  double cpuTicks = 0;
  double startTicks = 0;
  double virtualBytes = 0;
  double residentPages = 0;
};

std::optional<StatLine> ParseStatLine(std::string_view text) {
  // The command name, in parentheses, may hold blanks and parentheses: count fields from the
  // last closing parenthesis, after which field 3 (the state) begins.
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // fields[0] is field 3
  std::string_view rest = text.substr(close + 1);
  // Fields 3 to 24 are 22 pieces, and field 24 is the last one needed.
  while (fields.size() < 22) {
    // The line feed counts as a separator too, so it never becomes part of a field.
    std::size_t first = rest.find_first_not_of(" \n");
    if (first == std::string_view::npos) break;
    rest.remove_prefix(first);
    std::size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // Takes the one-based field number of the stat line: field(14) reads fields[11]. A line that
  // ends too early gives no value.
  auto field = [&](std::size_t number) {
    return number - 3 < fields.size() ? LeadingNumber(fields[number - 3]) : std::nullopt;
  };
  auto utime = field(14), stime = field(15), start = field(22), vsize = field(23), rss = field(24);
  // It is all or nothing: one missing or unreadable field, a negative one included, drops the
  // whole line.
  if (!utime || !stime || !start || !vsize || !rss) return std::nullopt;
  return StatLine{*utime + *stime, *start, *vsize, *rss};
}

// The soft limit of one line of /proc/<pid>/limits; "unlimited" is the largest 64-bit value.
std::optional<double> SoftLimit(std::string_view limits, std::string_view name) {
  // The padding after the name is skipped, so the value starts at the soft limit: "Max open files
  // 1024   4096   files" gives 1024.
  auto value = FindLineValue(limits, name);
  if (!value) return std::nullopt;
  // A double cannot hold 2^64 - 1 exactly; the literal rounds to 2^64.
  if (value->starts_with("unlimited")) return 18446744073709551615.0;
  return LeadingNumber(*value);
}

std::optional<double> CountEntries(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return std::nullopt;
  double count = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    // Every directory lists itself and its parent, and neither stands for a descriptor.
    if (name != "." && name != "..") ++count;
  }
  closedir(dir);
  return count;
}

class ProcessCollector : public Collector {
 public:
  // A root that appears after construction is not noticed, as available_ is not set again.
  explicit ProcessCollector(std::string procRoot) : root_(std::move(procRoot)) {
    if (DIR* dir = opendir(root_.c_str())) {
      available_ = true;
      closedir(dir);
    }
  }

  // Lists every metric, including those that Collect may have to leave out.
  void Describe(std::vector<const Desc*>& out) const override {
    for (const Desc* d :
         {&cpu_, &openFds_, &maxFds_, &virtualMemory_, &virtualMemoryMax_, &residentMemory_, &startTime_}) {
      out.push_back(d);
    }
  }

  void Collect(SampleSink& out) const override {
    if (!available_) return;
    // "self" leads to the process that reads it, so the figures are those of the program running
    // this code.
    const std::string self = root_ + "/self";
    if (auto text = ReadWholeFile(self + "/stat")) {
      if (auto stat = ParseStatLine(*text)) {
        // 250 ticks become 2.5 seconds.
        out.Counter(cpu_, {}, stat->cpuTicks / kTicksPerSecond);
        out.Gauge(virtualMemory_, {}, stat->virtualBytes);
        // The stat line counts resident memory in pages, while virtual memory is already in bytes.
        // The page size differs between machines, so it is asked for at run time.
        out.Gauge(residentMemory_, {}, stat->residentPages * static_cast<double>(sysconf(_SC_PAGESIZE)));
        // The process start is counted in ticks since boot, so the boot time from the system-wide
        // stat file is added. With btime 1700000000 and 5000 ticks the result is 1700000050.
        if (auto system = ReadWholeFile(root_ + "/stat")) {
          // The blank in the key makes it match the whole word at the start of a line.
          if (auto bootTime = FindLineValue(*system, "btime ")) {
            if (auto btime = LeadingNumber(*bootTime)) {
              out.Gauge(startTime_, {}, *btime + stat->startTicks / kTicksPerSecond);
            }
          }
        }
      }
    }
    // Descriptors and limits do not depend on the stat line, so they are reported even when that
    // could not be parsed.
    if (auto fds = CountEntries(self + "/fd")) out.Gauge(openFds_, {}, *fds);
    if (auto limits = ReadWholeFile(self + "/limits")) {
      if (auto files = SoftLimit(*limits, "Max open files")) out.Gauge(maxFds_, {}, *files);
      if (auto space = SoftLimit(*limits, "Max address space")) out.Gauge(virtualMemoryMax_, {}, *space);
    }
  }

 private:
  std::string root_;
  bool available_ = false;
  Desc cpu_{"process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {}};
  Desc openFds_{"process_open_fds", "Number of open file descriptors.", {}};
  Desc maxFds_{"process_max_fds", "Maximum number of open file descriptors.", {}};
  Desc virtualMemory_{"process_virtual_memory_bytes", "Virtual memory size in bytes.", {}};
  Desc virtualMemoryMax_{
      "process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.", {}};
  Desc residentMemory_{"process_resident_memory_bytes", "Resident memory size in bytes.", {}};
  Desc startTime_{"process_start_time_seconds", "Start time of the process since unix epoch in seconds.", {}};
};

}  // namespace

std::shared_ptr<Collector> NewProcessCollector(std::string procRoot) {
  return std::make_shared<ProcessCollector>(std::move(procRoot));
}

}  // namespace metrics
