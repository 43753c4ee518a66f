#include "buildinfo/buildinfo.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(BuildInfo, VersionIsTheProjectsAndTheLineNamesVersionAndRevision) {
  EXPECT_EQ(buildinfo::version(), ESTATE_VERSION);
  // Given to the build, read from git, or unknown: never empty, never a text with blanks.
  const std::string revision(buildinfo::revision());
  EXPECT_TRUE(std::regex_match(revision, std::regex("[0-9A-Za-z._+-]+"))) << revision;
  EXPECT_EQ(buildinfo::versionLine(),
            "estate-exporter " + std::string(ESTATE_VERSION) + " (revision " + revision + ")");
#if defined(__GNUC__) && !defined(__clang__)
  EXPECT_EQ(buildinfo::compiler(), "gcc " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) +
                                       "." + std::to_string(__GNUC_PATCHLEVEL__));
#endif
}

}  // namespace
