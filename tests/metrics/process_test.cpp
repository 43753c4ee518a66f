/*
 * Checks the process and self collectors from end to end: a test lays out a made-up proc
 * directory, registers a collector on it, scrapes through the exposition handler and compares the
 * samples parsed from the page. Expected values are therefore texts as formatted for the page, not
 * numbers. The directory must stay in place until the last scrape, because files are read at
 * scrape time. Other tests read the real proc, where just presence and rough size can be checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "buildinfo/buildinfo.hpp"
#include "internal/process_collector.hpp"
#include "internal/self_collector.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "support/fake_response_writer.hpp"
#include "support/kept_and_fresh.hpp"
#include "support/metric_families.hpp"

namespace metrics {
namespace {

namespace fs = std::filesystem;

// A directory laid out like /proc for one process, removed at the end of the test.
class FakeProc {
 public:
  FakeProc() {
    // A writable array, since mkdtemp replaces the X's in place with the name it made.
    char pattern[] = "/tmp/metrics-proc-XXXXXX";
    root_ = mkdtemp(pattern);
    // Made up front because an ofstream creates no directories; without it, writes below self
    // would silently do nothing.
    fs::create_directories(root_ / "self" / "fd");
  }
  ~FakeProc() { fs::remove_all(root_); }

  void Write(const std::string& relative, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a collector reads it.
    std::ofstream(root_ / relative) << text;
  }
  // Takes whole directories as well as files, which the self/fd case needs.
  void Remove(const std::string& relative) { fs::remove_all(root_ / relative); }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

// The samples of a registry as "name{labels} value" -> value text, from the text page.
std::map<std::string, std::string> PageSamples(const http::Handler& handler) {
  httptest::FakeResponseWriter response;
  handler(httptest::scrapeRequest(), response);
  std::map<std::string, std::string> samples;
  std::size_t at = 0;
  const std::string& page = response.body;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    std::string line = page.substr(at, end - at);
    at = end + 1;
    // Besides comment lines, the samples whose names begin this way are dropped, so that the tests
    // can compare the whole map or its size with what their collector gives.
    if (line.starts_with("#") || line.starts_with("estate_exporter_scrapes")) continue;
    // Split at the last blank, because label values may hold blanks themselves while the sample
    // value has none.
    std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

// Command names may hold blanks and parentheses; the fields are counted after the last ')'.
const char* kStatLine =
    "4242 (estate (exp) x) S 1 4242 4242 0 -1 4194560 1000 0 0 0 250 130 0 0 20 0 9 0 "
    "5000000050 123456789 2500 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 17 1 0 0 0 0 0\n";

// From the stat line, 250 + 130 ticks at 100 a second give 3.8 CPU seconds, and 2500 resident
// pages of 4096 bytes give 1.024e+07. The start time is the boot time plus the start tick:
// 1648300000 + 5000000050 / 100 = 1698300000.5. An unlimited address space shows as the largest
// 64-bit value, 1.8446744073709552e+19.
TEST(ProcessCollector, ReadsEachFamilyFromItsProcSource) {
  FakeProc proc;
  proc.Write("self/stat", kStatLine);
  proc.Write("stat", "cpu  1 2 3\nbtime 1648300000\nprocesses 10\n");
  proc.Write("self/limits",
             "Limit                     Soft Limit           Hard Limit           Units     \n"
             "Max cpu time              unlimited            unlimited            seconds   \n"
             "Max open files            1024                 1048576              files     \n"
             "Max address space         unlimited            unlimited            bytes     \n");
  // Open descriptors are counted by directory entry, so empty files do.
  for (const char* fd : {"0", "1", "2", "7"}) proc.Write(std::string("self/fd/") + fd, "");
  Registry registry;
  ASSERT_EQ(registry.Register(NewProcessCollector(proc.root())), "");
  const long page = sysconf(_SC_PAGESIZE);
  std::map<std::string, std::string> expected = {
      {"process_cpu_seconds_total", "3.8"},
      {"process_open_fds", "4"},
      {"process_max_fds", "1024"},
      {"process_virtual_memory_bytes", "1.23456789e+08"},
      {"process_virtual_memory_max_bytes", "1.8446744073709552e+19"},
      {"process_resident_memory_bytes", page == 4096 ? "1.024e+07" : std::to_string(2500 * page)},
      {"process_start_time_seconds", "1.6983000005e+09"},
  };
  http::Handler handler = ExpositionHandler(registry);
  // Comparing whole maps also catches a sample that should not be there.
  EXPECT_EQ(PageSamples(handler), expected);
}

TEST(ProcessCollector, LeavesOutWhatCannotBeRead) {
  struct Case {
    const char* removed;
    // A family is listed under each source it depends on: the start time needs both self/stat and
    // stat, so it goes missing with either.
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"self/stat",
       {"process_cpu_seconds_total", "process_virtual_memory_bytes", "process_resident_memory_bytes",
        "process_start_time_seconds"}},
      {"stat", {"process_start_time_seconds"}},
      {"self/fd", {"process_open_fds"}},
      {"self/limits", {"process_max_fds", "process_virtual_memory_max_bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    // A new directory for each case, so that one removal does not carry over into the next.
    FakeProc proc;
    proc.Write("self/stat", kStatLine);
    proc.Write("stat", "btime 1648300000\n");
    proc.Write("self/limits",
               "Max open files            64                   64                   files\n"
               "Max address space         1000000              unlimited            bytes\n");
    proc.Remove(c.removed);
    Registry registry;
    registry.Register(NewProcessCollector(proc.root()));
    http::Handler handler = ExpositionHandler(registry);
    std::map<std::string, std::string> samples = PageSamples(handler);
    // The rest must survive: without self/stat, 7 - 4 = 3 samples remain. The empty self/fd still
    // counts as a sample, with value 0.
    EXPECT_EQ(samples.size(), 7 - c.missing.size());
    for (const std::string& name : c.missing) EXPECT_EQ(samples.count(name), 0u) << name;
  }
}

TEST(ProcessCollector, NoSampleWhenProcCannotBeOpenedAtCreation) {
  FakeProc proc;
  proc.Write("self/stat", kStatLine);
  std::string missing = proc.root() + "/nowhere";
  Registry registry;
  // Must come before the directory is created, as the test is about what the collector found at
  // this moment.
  registry.Register(NewProcessCollector(missing));
  // Even if it appears later, the collector stays silent.
  fs::create_directories(missing + "/self");
  std::ofstream(missing + "/self/stat") << kStatLine;
  http::Handler handler = ExpositionHandler(registry);
  EXPECT_TRUE(PageSamples(handler).empty());
}

TEST(ProcessCollector, RealProcGivesPlausibleValues) {
  Registry registry;
  registry.Register(NewProcessCollector());
  http::Handler handler = ExpositionHandler(registry);
  std::map<std::string, std::string> samples = PageSamples(handler);
  ASSERT_EQ(samples.size(), 7u);
  // Loose lower bounds that hold on any ordinary run. 1.6e9 falls in September 2020, so a start
  // time counted from boot instead of from the epoch would fail.
  EXPECT_GT(std::stod(samples["process_open_fds"]), 2);
  EXPECT_GT(std::stod(samples["process_resident_memory_bytes"]), 1e5);
  EXPECT_GT(std::stod(samples["process_start_time_seconds"]), 1.6e9);
}

TEST(SelfCollector, BuildInfoThreadsAndHeap) {
  FakeProc proc;
  proc.Write("self/status",
             "Name:\tx\nThreads:\t7\nvoluntary_ctxt_switches:\t120\nnonvoluntary_ctxt_switches:\t3\n");
  Registry registry;
  ASSERT_EQ(registry.Register(NewSelfCollector(proc.root())), "");
  http::Handler handler = ExpositionHandler(registry);
  std::map<std::string, std::string> samples = PageSamples(handler);
  std::string buildInfo;
  for (const auto& [key, value] : samples) {
    // Found by its prefix, because the compiler and revision labels change with the build.
    if (key.starts_with("estate_exporter_build_info{")) buildInfo = key + " " + value;
  }
  EXPECT_TRUE(buildInfo.starts_with("estate_exporter_build_info{compiler=\"")) << buildInfo;
  // Labels come out sorted by name, which puts version last, right before the value.
  EXPECT_TRUE(buildInfo.ends_with(std::string("\",version=\"") + ESTATE_VERSION + "\"} 1")) << buildInfo;
  EXPECT_EQ(samples["estate_exporter_threads"], "7");
  EXPECT_EQ(samples["estate_exporter_context_switches_total{kind=\"voluntary\"}"], "120");
  EXPECT_EQ(samples["estate_exporter_context_switches_total{kind=\"involuntary\"}"], "3");
#if !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)  // their allocators report nothing to mallinfo2
  EXPECT_GT(std::stod(samples["estate_exporter_heap_in_use_bytes"]), 0);
#endif
  // operator[] gives an empty string for a missing sample, on which stod throws, so absence fails
  // the test as well.
  EXPECT_GE(std::stod(samples["estate_exporter_heap_system_bytes"]),
            std::stod(samples["estate_exporter_heap_in_use_bytes"]));

  // The same handler is scraped again, which shows that the file is read on each scrape. The heap
  // figures do not come from it and stay.
  proc.Remove("self/status");
  samples = PageSamples(handler);
  EXPECT_EQ(samples.count("estate_exporter_threads"), 0u);
  EXPECT_EQ(samples.count("estate_exporter_heap_in_use_bytes"), 1u);
}

TEST(SelfCollector, BuildInfoTellsVersionRevisionAndCompilerFromTheBuildInBothFormats) {
  Registry registry;
  ASSERT_EQ(registry.Register(NewSelfCollector()), "");
  http::Handler handler = ExpositionHandler(registry);
  std::map<std::string, std::string> samples = PageSamples(handler);
  const std::string series = "estate_exporter_build_info{compiler=\"" + std::string(buildinfo::compiler()) +
                             "\",revision=\"" + std::string(buildinfo::revision()) + "\",version=\"" +
                             ESTATE_VERSION + "\"}";
  EXPECT_EQ(samples[series], "1") << series;

  httptest::FakeResponseWriter proto;
  // The Accept header switches the same handler to delimited protobuf, so both formats are checked
  // against one registry.
  handler(httptest::scrapeRequest({{"Accept", testsupport::kDelimitedAccept}}), proto);
  bool found = false;
  for (const testsupport::DecodedFamily& family : testsupport::readDelimitedFamilies(proto.body)) {
    if (family.name != "estate_exporter_build_info") continue;
    found = true;
    // Stops the test here if there is no sample, before samples[0] is read.
    ASSERT_EQ(family.samples.size(), 1u);
    EXPECT_EQ(family.samples[0].labels, (std::vector<std::pair<std::string, std::string>>{
                                            {"compiler", std::string(buildinfo::compiler())},
                                            {"revision", std::string(buildinfo::revision())},
                                            {"version", ESTATE_VERSION}}));
    EXPECT_EQ(family.samples[0].value, 1);
  }
  // Without this, a page lacking the family would pass, as the loop would check nothing.
  EXPECT_TRUE(found);
}

TEST(DefaultRegistry, HoldsProcessAndSelfStatistics) {
  std::map<std::string, std::string> samples = PageSamples(ExpositionHandler(DefaultRegistry()));
  // Looks for presence only, so further families in the default registry do no harm.
  for (const char* name :
       {"process_cpu_seconds_total", "process_open_fds", "process_max_fds", "process_virtual_memory_bytes",
        "process_virtual_memory_max_bytes", "process_resident_memory_bytes", "process_start_time_seconds",
        "estate_exporter_threads", "estate_exporter_heap_in_use_bytes"}) {
    EXPECT_EQ(samples.count(name), 1u) << name;
  }
}

}  // namespace
}  // namespace metrics
