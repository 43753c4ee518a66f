/*
 * Runs dotenv::Load against real files and the real process environment, then reads the outcome
 * back with getenv or by comparing whole snapshots. An empty string from Load means success and
 * anything else is an error. The fixture records the environment and working directory before a
 * test and restores both afterwards, so tests can set variables and change directory freely.
 * Whole-map comparison catches stray variables that a test would not think to look up.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "dotenv/dotenv.hpp"

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// Every environment entry, name to value.
std::map<std::string, std::string> environmentSnapshot() {
  std::map<std::string, std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    entries.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return entries;
}

// Keeps an unset variable (nullopt) apart from one set to the empty string, a difference several
// tests depend on.
std::optional<std::string> variable(const char* name) {
  const char* value = getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Each test gets a fresh directory to write files into, and the environment and working
// directory it found are put back afterwards.
class LoadTest : public testing::Test {
 protected:
  void SetUp() override {
    savedEnvironment_ = environmentSnapshot();
    savedDirectory_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "dotenv-test-XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own storage, so pattern holds the real
    // directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }

  void TearDown() override {
    // The process has to leave the temporary directory before it is deleted, or later current_path
    // calls would fail.
    fs::current_path(savedDirectory_);
    // The loop walks a copy, so unsetenv can change environ without disturbing the iteration.
    for (const auto& [name, value] : environmentSnapshot()) {
      if (!savedEnvironment_.contains(name)) unsetenv(name.c_str());
    }
    for (const auto& [name, value] : savedEnvironment_) setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(directory_);
  }

  std::string writeFile(const std::string& name, const std::string& content) {
    const fs::path path = directory_ / name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is returned. Binary mode keeps CR and NUL bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::map<std::string, std::string> savedEnvironment_;
  fs::path savedDirectory_;
  fs::path directory_;
};

TEST_F(LoadTest, SetsNewVariablesAndLeavesPresentOnesAlone) {
  setenv("DOTENV_T_SET", "keep", 1);
  // Present but empty still counts as present, so the file must not replace it.
  setenv("DOTENV_T_EMPTY", "", 1);
  const std::string file = writeFile("a.env",
                                     "DOTENV_T_SET=file\n"
                                     "DOTENV_T_EMPTY=file\n"
                                     "export DOTENV_T_NEW='new value'\n"
                                     "DOTENV_T_REF=${DOTENV_T_NEW}/x\n");
  EXPECT_EQ(dotenv::Load({file}), "");
  EXPECT_EQ(variable("DOTENV_T_SET"), "keep");
  EXPECT_EQ(variable("DOTENV_T_EMPTY"), "");
  EXPECT_EQ(variable("DOTENV_T_NEW"), "new value");
  EXPECT_EQ(variable("DOTENV_T_REF"), "new value/x");
}

TEST_F(LoadTest, ReferencesNeverReadTheEnvironment) {
  setenv("DOTENV_T_OUTSIDE", "from the environment", 1);
  // The copy resolves to the file's pair even though that pair is not applied to the environment.
  const std::string file = writeFile("a.env", "DOTENV_T_OUTSIDE=file\nDOTENV_T_COPY=[$DOTENV_T_OUTSIDE]\n");
  EXPECT_EQ(dotenv::Load({file}), "");
  EXPECT_EQ(variable("DOTENV_T_OUTSIDE"), "from the environment");
  EXPECT_EQ(variable("DOTENV_T_COPY"), "[file]")
      << "the file's own value, though the environment kept its own";
}

TEST_F(LoadTest, RefusedPairsAreSkippedQuietly) {
  // The s suffix keeps the text after the embedded NULs; a plain literal would end at the first
  // one. The empty name and the two pairs with a NUL must leave no trace, not even a value cut
  // down to "a".
  const std::string file = writeFile("a.env",
                                     "export =empty name\n"
                                     "DOTENV_T_NUL_VALUE=a\0b\n"
                                     "DOTENV_T_NUL\0NAME=1\n"
                                     "DOTENV_T_OK=1\n"s);
  const auto before = environmentSnapshot();
  EXPECT_EQ(dotenv::Load({file}), "");
  auto expected = before;
  expected.emplace("DOTENV_T_OK", "1");
  EXPECT_EQ(environmentSnapshot(), expected);
}

TEST_F(LoadTest, AnyFailureLeavesTheEnvironmentUntouched) {
  // 14 bytes of name and separator plus 65536 make 65550, above the 65535-byte line limit.
  const std::string longLine = "DOTENV_T_LONG=" + std::string(65536, 'x') + "\n";
  const struct {
    const char* label;
    std::string path;
  } cases[] = {
      {"missing file", (directory_ / "absent.env").string()},
      {"a directory", directory_.string()},
      {"bad line in the middle", writeFile("bad.env", "DOTENV_T_A=1\nNO SEPARATOR\nDOTENV_T_C=3\n")},
      {"over-long line at the end", writeFile("long.env", "DOTENV_T_A=1\n" + longLine)},
  };
  // In the last two cases DOTENV_T_A=1 comes before the bad line, so they fail if Load sets
  // variables before the whole file has parsed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto before = environmentSnapshot();
    EXPECT_NE(dotenv::Load({c.path}), "");
    EXPECT_EQ(environmentSnapshot(), before);
  }
}

TEST_F(LoadTest, FilesLoadInOrderUntilTheFirstFailure) {
  const std::string first = writeFile("first.env", "DOTENV_T_A=first\n");
  const std::string second = writeFile("second.env", "DOTENV_T_A=second\nDOTENV_T_B=second\n");
  const std::string missing = (directory_ / "missing.env").string();
  const std::string last = writeFile("last.env", "DOTENV_T_C=last\n");
  // A failure undoes nothing from earlier files: all-or-nothing holds for one file, not for the
  // whole list.
  EXPECT_NE(dotenv::Load({first, second, missing, last}), "");
  EXPECT_EQ(variable("DOTENV_T_A"), "first") << "a value set by an earlier file counts as present";
  EXPECT_EQ(variable("DOTENV_T_B"), "second");
  EXPECT_EQ(variable("DOTENV_T_C"), std::nullopt) << "files after the failure are not read";
}

TEST_F(LoadTest, NoNamesMeansDotEnvInTheWorkingDirectory) {
  // The default name is relative, so the test must move into its own empty directory before
  // calling Load without names.
  fs::current_path(directory_);
  const auto before = environmentSnapshot();
  EXPECT_NE(dotenv::Load({}), "") << "no .env yet";
  EXPECT_EQ(environmentSnapshot(), before);

  writeFile(".env", "# settings\n\nDOTENV_T_DEFAULT=yes\n");
  EXPECT_EQ(dotenv::Load({}), "");
  EXPECT_EQ(variable("DOTENV_T_DEFAULT"), "yes");
}

TEST_F(LoadTest, FileWithNothingToSetSucceeds) {
  const std::string empty = writeFile("empty.env", "");
  const std::string comments = writeFile("comments.env", "# one\n   \n\t# two\r\n");
  const auto before = environmentSnapshot();
  EXPECT_EQ(dotenv::Load({empty, comments}), "");
  EXPECT_EQ(environmentSnapshot(), before);
}

}  // namespace
