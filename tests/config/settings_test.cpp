/*
 * Checks how environment variables become the exporter's settings, which values are refused and
 * with what line. The environment and the logger's level and format belong to the whole process,
 * so a case usually clears kVariables, applies the credentials and its own variables, and only
 * then reads. Accepted values are read in the test process and compared; a refused one makes
 * readSettings end the process, so that reading runs in a child whose status and output are
 * compared. SettingsTest restores the environment after each of its tests, and the last test does
 * so itself for two more variables.
 */
#include "config/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "log/testing.hpp"
#include "support/child.hpp"

namespace {

// The variables the fixture clears, and the cases clear again between readings. One that
// readSettings reads but this list lacks would keep its value from the shell or from an earlier
// case and change later results. APP_LISTEN_ADDRESS and WEB_CONFIG_FILE are not here: the
// ListenSettings test looks after those two itself.
const std::vector<std::string> kVariables = {"LOG_LEVEL",
                                             "APP_PORT",
                                             "METRICS_PATH",
                                             "SOPHOS_ID",
                                             "SOPHOS_SECRET",
                                             "SOPHOS_TOKEN_URL",
                                             "SOPHOS_API_URL",
                                             "SWEEP_CONCURRENCY",
                                             "EXTRA_METRICS",
                                             "LOG_FORMAT",
                                             "TENANT_NAME",
                                             "TOTAL_SHARDS",
                                             "SHARD",
                                             "ON_API_FAILURE",
                                             "TENANT_INCLUDE",
                                             "TENANT_EXCLUDE",
                                             "UNHEALTHY_ENDPOINTS_PER_TENANT"};

// Each test starts with none of the exporter's variables set and leaves the process as it
// found it.
class SettingsTest : public testing::Test {
 protected:
  // A variable that is set but empty is saved as an empty string, and one that is unset is not
  // saved at all, so TearDown can bring back either state. The value is copied before unsetenv,
  // after which the pointer from getenv may no longer be used.
  void SetUp() override {
    for (const std::string& name : kVariables) {
      if (const char* value = std::getenv(name.c_str())) saved_[name] = value;
      unsetenv(name.c_str());
    }
  }
  // Clears every variable before restoring, since one that was unset at the start has no entry in
  // saved_ and would otherwise keep the test's value. The level and format are set back as well,
  // because readSettings changes them for the whole process and later tests would inherit them.
  void TearDown() override {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    logging::SetLevel("info");
    logging::SetFormat(logging::Format::Text);
  }
  // Adds to the environment and overwrites what is there, but removes nothing: of two calls the
  // later wins, and a variable missing from the map keeps its earlier value. Hence the clearing
  // loop before a case.
  static void apply(const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// Runs the reading in a child process, where a fatal line may end it.
// The names of the extra sets, as the estate declares them.
constexpr std::string_view kExtraNames[] = {"posture", "alerts"};

// The child works on the environment as the test left it at the call. Its log goes to standard
// output, which comes back as `output`. The last line is reached only when readSettings returns,
// so "read " with the id in the output means that nothing was refused; a fatal line ends the child
// before that, with status 1.
testsupport::ChildResult readInChild() {
  return testsupport::runInChild([] {
    logging::SetOutputForTesting(STDOUT_FILENO, false);
    config::Settings settings = config::readSettings(kExtraNames);
    logging::Info("read ", settings.ClientID);
  });
}

// Drops the date and time, which differ from run to run, and keeps the level through $1: "[INFO]
// date time read the-id" becomes "[INFO] read the-id". The pattern wants the exact shape, with
// minutes last and one blank after them; a stamp of another shape stays in and makes the
// comparison fail.
std::string withoutStamp(const std::string& line) {
  static const std::regex stamp(R"((\[[A-Z]{4}\]) \d{4}/\d{2}/\d{2} \d{2}:\d{2} )");
  return std::regex_replace(line, stamp, "$1 ");
}

TEST_F(SettingsTest, ParseEnvTakesTheValueThenTheDefault) {
  struct Case {
    std::optional<std::string> value;  // empty: unset
    std::string defaultValue;
    std::string expected;
  } cases[] = {
      {"9100", "8080", "9100"}, {std::nullopt, "8080", "8080"},
      {"", "8080", "8080"},  // the empty text counts as unset
      {" ", "8080", " "},    // blanks are a value
      {"x", "", "x"},           {"a=b\nc", "d", "a=b\nc"},
  };
  for (const Case& c : cases) {
    // The previous case may have set the variable, and the case without a value needs it gone.
    unsetenv("APP_PORT");
    if (c.value) setenv("APP_PORT", c.value->c_str(), 1);
    EXPECT_EQ(config::parseEnv("APP_PORT", c.defaultValue), c.expected);
  }
}

// Each expected value fills the first six fields in order: port, path, id, secret, token URL, API
// URL. Slashes at the end of the API URL are removed, two as well as one, while the path "/a//b"
// and a port given with a host stay as written. An unknown level is no fatal error: "nonsense"
// turns logging off.
TEST_F(SettingsTest, EnvironmentBecomesSettings) {
  const std::map<std::string, std::string> credentials = {{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}};
  struct Case {
    std::map<std::string, std::string> environment;
    config::Settings expected;
    logging::Level level;
  } cases[] = {
      {{},
       {"8080", "/metrics", "id", "secret", std::string(config::kDefaultTokenURL),
        std::string(config::kDefaultAPIURL)},
       logging::Level::Info},
      {{{"APP_PORT", ""}, {"METRICS_PATH", ""}, {"LOG_LEVEL", ""}, {"SOPHOS_API_URL", ""}},
       {"8080", "/metrics", "id", "secret", std::string(config::kDefaultTokenURL),
        std::string(config::kDefaultAPIURL)},
       logging::Level::Info},
      {{{"APP_PORT", "9100"}, {"METRICS_PATH", "/prom"}, {"LOG_LEVEL", "DEBUG"}},
       {"9100", "/prom", "id", "secret", std::string(config::kDefaultTokenURL),
        std::string(config::kDefaultAPIURL)},
       logging::Level::Debug},
      {{{"APP_PORT", "127.0.0.1:9100"}, {"METRICS_PATH", "metrics"}, {"LOG_LEVEL", "warning"}},
       {"127.0.0.1:9100", "metrics", "id", "secret", std::string(config::kDefaultTokenURL),
        std::string(config::kDefaultAPIURL)},
       logging::Level::Warn},
      {{{"SOPHOS_TOKEN_URL", "http://127.0.0.1:5000/token"}, {"SOPHOS_API_URL", "http://127.0.0.1:5000/"}},
       {"8080", "/metrics", "id", "secret", "http://127.0.0.1:5000/token", "http://127.0.0.1:5000"},
       logging::Level::Info},
      {{{"SOPHOS_API_URL", "https://api.example//"}, {"LOG_LEVEL", "nonsense"}},
       {"8080", "/metrics", "id", "secret", std::string(config::kDefaultTokenURL), "https://api.example"},
       logging::Level::Disable},
      {{{"SOPHOS_ID", " spaced id "}, {"SOPHOS_SECRET", "s3cr=t"}, {"METRICS_PATH", "/a//b"}},
       {"8080", "/a//b", " spaced id ", "s3cr=t", std::string(config::kDefaultTokenURL),
        std::string(config::kDefaultAPIURL)},
       logging::Level::Info},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    // The credentials go first so that a case can replace them, as the one with blanks around the
    // id does.
    apply(credentials);
    apply(c.environment);
    // No case expects this level, so a reading that left the logger's level alone would fail the
    // last comparison.
    logging::SetLevel("error");
    config::Settings settings = config::readSettings();
    EXPECT_EQ(settings.port, c.expected.port);
    EXPECT_EQ(settings.metricsPath, c.expected.metricsPath);
    EXPECT_EQ(settings.ClientID, c.expected.ClientID);
    EXPECT_EQ(settings.ClientSecret, c.expected.ClientSecret);
    EXPECT_EQ(settings.tokenURL, c.expected.tokenURL);
    EXPECT_EQ(settings.apiURL, c.expected.apiURL);
    // No case here sets SWEEP_CONCURRENCY, so the default holds throughout.
    EXPECT_EQ(settings.sweepConcurrency, 1u);
    EXPECT_EQ(logging::CurrentLevel(), c.level);
  }
}

// Leading zeros do not mean octal: "016" is sixteen, not fourteen. Both ends of the range, 1 and
// 64, are accepted.
TEST_F(SettingsTest, SweepConcurrencyIsAWholeNumberFromOneToSixtyFour) {
  struct Case {
    std::optional<std::string> value;  // empty: unset
    unsigned expected;
  } cases[] = {
      {std::nullopt, 1}, {"", 1}, {"1", 1}, {"8", 8}, {"64", 64}, {"016", 16},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}});
    if (c.value) setenv("SWEEP_CONCURRENCY", c.value->c_str(), 1);
    EXPECT_EQ(config::readSettings().sweepConcurrency, c.expected) << c.value.value_or("(unset)");
  }
}

// 0 and 65 lie just outside the range. Blanks, signs, a fraction or a letter are refused rather
// than skipped or cut off, so "4x" is not read as 4. The long number is past what 64 bits can hold
// and must be refused too, not wrapped into some smaller one.
TEST_F(SettingsTest, UnusableSweepConcurrencyEndsTheProcessNamingTheVariableAndTheValue) {
  for (const std::string value :
       {"0", "65", "x", " 4", "4 ", "4x", "-1", "+4", "4.0", "99999999999999999999"}) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}, {"SWEEP_CONCURRENCY", value}});
    testsupport::ChildResult result = readInChild();
    EXPECT_TRUE(result.status.exited) << value;
    EXPECT_EQ(result.status.code, 1) << value;
    // The value stands between the quotes exactly as given, so the blank in " 4" can be seen in
    // the line.
    EXPECT_EQ(withoutStamp(result.output), "[FTAL] Failed loading env variable 'SWEEP_CONCURRENCY': '" +
                                               value + "' is not a whole number from 1 to 64\n");
    // The fatal line goes where readInChild sent the log; nothing may reach standard error
    // besides.
    EXPECT_EQ(result.errors, "");
  }
}

// Shards count from 0, so the highest SHARD is TOTAL_SHARDS less one: 3 of 4, 1023 of 1024.
// Without either variable there is one shard, number 0. "08" and "07" are decimal; read as octal,
// "08" would not be a number. The tenant name is taken whole, with its comma and outer blanks.
TEST_F(SettingsTest, ShardsAndTenantNameAreOptional) {
  struct Case {
    std::map<std::string, std::string> environment;
    unsigned totalShards;
    unsigned shard;
    std::string tenantName;
  } cases[] = {
      {{}, 1, 0, ""},
      {{{"TOTAL_SHARDS", ""}, {"SHARD", ""}, {"TENANT_NAME", ""}}, 1, 0, ""},
      {{{"SHARD", "0"}}, 1, 0, ""},
      {{{"TOTAL_SHARDS", "4"}}, 4, 0, ""},
      {{{"TOTAL_SHARDS", "4"}, {"SHARD", "3"}}, 4, 3, ""},
      {{{"TOTAL_SHARDS", "1024"}, {"SHARD", "1023"}}, 1024, 1023, ""},
      {{{"TOTAL_SHARDS", "08"}, {"SHARD", "07"}}, 8, 7, ""},
      {{{"TENANT_NAME", " Acme, Inc. "}}, 1, 0, " Acme, Inc. "},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}});
    apply(c.environment);
    const config::Settings settings = config::readSettings();
    EXPECT_EQ(settings.totalShards, c.totalShards);
    EXPECT_EQ(settings.shard, c.shard);
    EXPECT_EQ(settings.tenantName, c.tenantName);
  }
}

// The upper limit of SHARD in the message comes from TOTAL_SHARDS: with 3 shards it is 2, and with
// TOTAL_SHARDS unset it is 0, so SHARD=1 alone is refused. TOTAL_SHARDS must therefore be read
// first, and with both set to "2x" and "1" it is the one named. "-0" is refused for its sign,
// although its value would be in range.
TEST_F(SettingsTest, UnusableShardsEndTheProcessNamingTheVariableAndTheRange) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string fatal;
  } cases[] = {
      {{{"TOTAL_SHARDS", "0"}}, "'TOTAL_SHARDS': '0' is not a whole number from 1 to 1024"},
      {{{"TOTAL_SHARDS", "1025"}}, "'TOTAL_SHARDS': '1025' is not a whole number from 1 to 1024"},
      {{{"TOTAL_SHARDS", "+2"}}, "'TOTAL_SHARDS': '+2' is not a whole number from 1 to 1024"},
      {{{"TOTAL_SHARDS", " 2"}}, "'TOTAL_SHARDS': ' 2' is not a whole number from 1 to 1024"},
      {{{"TOTAL_SHARDS", "2x"}, {"SHARD", "1"}}, "'TOTAL_SHARDS': '2x' is not a whole number from 1 to 1024"},
      {{{"TOTAL_SHARDS", "99999999999"}},
       "'TOTAL_SHARDS': '99999999999' is not a whole number from 1 to 1024"},
      {{{"SHARD", "1"}}, "'SHARD': '1' is not a whole number from 0 to 0"},
      {{{"TOTAL_SHARDS", "3"}, {"SHARD", "3"}}, "'SHARD': '3' is not a whole number from 0 to 2"},
      {{{"TOTAL_SHARDS", "3"}, {"SHARD", "-0"}}, "'SHARD': '-0' is not a whole number from 0 to 2"},
      {{{"TOTAL_SHARDS", "3"}, {"SHARD", "1 "}}, "'SHARD': '1 ' is not a whole number from 0 to 2"},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}});
    apply(c.environment);
    testsupport::ChildResult result = readInChild();
    EXPECT_TRUE(result.status.exited) << c.fatal;
    EXPECT_EQ(result.status.code, 1) << c.fatal;
    EXPECT_EQ(withoutStamp(result.output), "[FTAL] Failed loading env variable " + c.fatal + "\n");
  }
}

// Each item with the blanks around it removed; unset or empty: no list. A list with an empty
// item is none (a fatal line at start: tests/integration/filters_test.cpp).
TEST_F(SettingsTest, TenantPatternsAreCommaSeparatedItemsWithoutTheirBlanks) {
  using Patterns = std::optional<std::vector<std::string>>;
  // Only the blanks around an item go, tabs and line feeds among them: "\tt-1\n" gives "t-1",
  // while "Acme Ltd" keeps the one inside. A repeated item stays twice, unlike a repeated name in
  // EXTRA_METRICS.
  struct Case {
    std::optional<std::string> value;  // none: unset
    Patterns expected;
  } cases[] = {
      {std::nullopt, std::nullopt},   {"", std::nullopt},
      {"Test*", Patterns({"Test*"})}, {" Test* ,\tt-1\n, Acme Ltd ", Patterns({"Test*", "t-1", "Acme Ltd"})},
      {"a,a", Patterns({"a", "a"})},
  };
  for (const Case& c : cases) {
    // Both variables go through the same cases, and the one left unset must stay without a list; a
    // reading that mixed up the two fields would fail here.
    for (const char* variable : {"TENANT_INCLUDE", "TENANT_EXCLUDE"}) {
      SCOPED_TRACE(std::string(variable) + "=" + c.value.value_or("(unset)"));
      for (const std::string& name : kVariables) unsetenv(name.c_str());
      apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}});
      if (c.value) setenv(variable, c.value->c_str(), 1);
      const config::Settings settings = config::readSettings();
      const bool include = std::string(variable) == "TENANT_INCLUDE";
      EXPECT_EQ(include ? settings.tenantInclude : settings.tenantExclude, c.expected);
      EXPECT_EQ(include ? settings.tenantExclude : settings.tenantInclude, std::nullopt);
    }
  }
  // Called directly, because the refusal is a return value here and needs no child. Each list has
  // an item with nothing left once its blanks are removed: " " is a single such item, "a," ends
  // with one and "a, ,b" has one in the middle.
  for (const std::string list : {" ", "a,", ",a", "a,,b", "a, ,b", " \t "}) {
    EXPECT_EQ(config::splitPatterns(list), std::nullopt) << "'" << list << "'";
  }
}

// The order in the variable does not matter, and a name given twice counts once: "alerts,posture"
// and "posture,alerts" give equal results, and "posture,posture" gives just posture.
TEST_F(SettingsTest, ExtraMetricsNamesTheSetsToTurnOn) {
  struct Case {
    std::optional<std::string> value;  // empty: unset
    config::ExtraMetrics expected;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"posture", {"posture"}},
      {"alerts", {"alerts"}},
      {"posture,alerts", {"posture", "alerts"}},
      {"alerts,posture", {"posture", "alerts"}},
      {"posture,posture", {"posture"}},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}});
    if (c.value) setenv("EXTRA_METRICS", c.value->c_str(), 1);
    EXPECT_EQ(config::readSettings(kExtraNames).extraMetrics, c.expected) << c.value.value_or("(unset)");
  }
}

// Names must match exactly. Another case, a blank next to a name, an empty item or another
// separator refuses the whole list, and so does one unknown name beside a known one, as in
// "posture,x". Blanks are not trimmed here as they are for the tenant patterns.
TEST_F(SettingsTest, UnusableExtraMetricsEndsTheProcessNamingTheVariableAndTheNames) {
  for (const std::string value :
       {"x", "Posture", "ALERTS", "posture,", ",alerts", "posture,,alerts", " posture", "posture ",
        "posture, alerts", "posture;alerts", "posture,x", ","}) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}, {"EXTRA_METRICS", value}});
    testsupport::ChildResult result = readInChild();
    EXPECT_TRUE(result.status.exited) << value;
    EXPECT_EQ(result.status.code, 1) << value;
    EXPECT_EQ(withoutStamp(result.output),
              "[FTAL] Failed loading env variable 'EXTRA_METRICS': '" + value +
                  "' is not a comma-separated list of the names posture, alerts\n");
    EXPECT_EQ(result.errors, "");
  }
}

// Unset and empty give 20. "0050" is decimal fifty; read as octal it would be forty.
TEST_F(SettingsTest, UnhealthyEndpointsPerTenantIsAWholeNumberFrom1To1000) {
  struct Case {
    std::optional<std::string> value;  // empty: unset
    unsigned expected;
  } cases[] = {
      {std::nullopt, 20}, {"", 20}, {"1", 1}, {"1000", 1000}, {"0050", 50},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}});
    if (c.value) setenv("UNHEALTHY_ENDPOINTS_PER_TENANT", c.value->c_str(), 1);
    EXPECT_EQ(config::readSettings().unhealthyEndpointsPerTenant, c.expected) << c.value.value_or("(unset)");
  }
  // Read, and refused, with EXTRA_METRICS unset too, so that a mistake shows before the set is on.
  for (const std::string value : {"0", "1001", "-1", "+5", " 5", "5 ", "5x", "2.5", "4294967316"}) {
    // The last value, 4294967316, is 2^32 + 20: cut to 32 bits it would become 20 and pass as
    // valid, so the range has to be checked before the number is narrowed.
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}, {"UNHEALTHY_ENDPOINTS_PER_TENANT", value}});
    testsupport::ChildResult result = readInChild();
    EXPECT_TRUE(result.status.exited) << value;
    EXPECT_EQ(result.status.code, 1) << value;
    EXPECT_EQ(withoutStamp(result.output),
              "[FTAL] Failed loading env variable 'UNHEALTHY_ENDPOINTS_PER_TENANT': '" + value +
                  "' is not a whole number from 1 to 1000\n");
    EXPECT_EQ(result.errors, "");
  }
}

// The names are the ones the caller gives, in its order: none of them is the configuration's own.
TEST_F(SettingsTest, ExtraMetricsAcceptsTheNamesGivenAndListsThemWhenRefused) {
  // Deliberately not in alphabetical order, so that a message listing the names sorted would
  // differ from the expected one.
  constexpr std::string_view names[] = {"zeta", "alpha"};
  for (const std::string& name : kVariables) unsetenv(name.c_str());
  apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}, {"EXTRA_METRICS", "alpha,zeta"}});
  // The parentheses around the braces are needed: without them the preprocessor would take the
  // comma between the names as one separating macro arguments.
  EXPECT_EQ(config::readSettings(names).extraMetrics, (config::ExtraMetrics{"alpha", "zeta"}));

  for (const std::string& name : kVariables) unsetenv(name.c_str());
  apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}, {"EXTRA_METRICS", "posture"}});
  // readInChild passes kExtraNames, so this reading with other names needs a child of its own.
  // "posture", accepted in the tests above, is refused here because the caller did not give it.
  testsupport::ChildResult result = testsupport::runInChild([&names] {
    logging::SetOutputForTesting(STDOUT_FILENO, false);
    config::readSettings(names);
  });
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(
      withoutStamp(result.output),
      "[FTAL] Failed loading env variable 'EXTRA_METRICS': 'posture' is not a comma-separated list of the "
      "names zeta, alpha\n");
}

// Three things must agree: the value readLogFormat returns, the field readSettings fills, and the
// format the logger itself holds afterwards.
TEST_F(SettingsTest, LogFormatIsTextOrJsonAndHandedToTheLogger) {
  struct Case {
    std::optional<std::string> value;  // empty: unset
    logging::Format expected;
  } cases[] = {
      {std::nullopt, logging::Format::Text},
      {"", logging::Format::Text},
      {"text", logging::Format::Text},
      {"json", logging::Format::Json},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}});
    if (c.value) setenv("LOG_FORMAT", c.value->c_str(), 1);
    // Start from the other format, so that a value that fails to change it shows.
    logging::SetFormat(c.expected == logging::Format::Json ? logging::Format::Text : logging::Format::Json);
    EXPECT_EQ(config::readLogFormat(), c.expected) << c.value.value_or("(unset)");
    EXPECT_EQ(config::readSettings().logFormat, c.expected) << c.value.value_or("(unset)");
    // Checked after readSettings, which has to pass the format on to the logger as well as return
    // it.
    EXPECT_EQ(logging::CurrentFormat(), c.expected) << c.value.value_or("(unset)");
  }
}

// The formats match exactly, so another case, a blank or a list of both is refused.
TEST_F(SettingsTest, UnusableLogFormatEndsTheProcessUnderTheLevelNamingTheVariableAndTheFormats) {
  for (const std::string value : {"JSON", "Text", "json ", " json", "logfmt", "json,text"}) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}, {"LOG_FORMAT", value}});
    // readLogFormat reports an unusable value by returning nothing, so it can be called in the
    // test process; ending the process is left to readSettings, which runs in the child below.
    EXPECT_EQ(config::readLogFormat(), std::nullopt) << value;
    testsupport::ChildResult result = readInChild();
    EXPECT_TRUE(result.status.exited) << value;
    EXPECT_EQ(result.status.code, 1) << value;
    // Written in the text format, which stays as it was.
    EXPECT_EQ(withoutStamp(result.output), "[FTAL] Failed loading env variable 'LOG_FORMAT': '" + value +
                                               "' is not one of the formats text, json\n");
    EXPECT_EQ(result.errors, "");
  }
  // Like every fatal line, it follows the level read just before it.
  apply({{"LOG_FORMAT", "yaml"}, {"LOG_LEVEL", "disable"}});
  // The credentials are still set from the last turn of the loop, since nothing was cleared after
  // it; LOG_FORMAT alone is to blame for the refusal. With the level at disable the line is not
  // written, but the status is still 1.
  testsupport::ChildResult silent = readInChild();
  EXPECT_EQ(silent.status.code, 1);
  EXPECT_EQ(silent.output, "");
}

// Unset and empty both mean exit. The other value's enumerator has a longer name because
// `continue` is a keyword of C++ and cannot be one.
TEST_F(SettingsTest, OnApiFailureIsExitOrContinue) {
  struct Case {
    std::optional<std::string> value;  // empty: unset
    config::OnApiFailure expected;
  } cases[] = {
      {std::nullopt, config::OnApiFailure::exit},
      {"", config::OnApiFailure::exit},
      {"exit", config::OnApiFailure::exit},
      {"continue", config::OnApiFailure::continueRunning},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}});
    if (c.value) setenv("ON_API_FAILURE", c.value->c_str(), 1);
    EXPECT_EQ(config::readSettings().onApiFailure, c.expected) << c.value.value_or("(unset)");
  }
}

// As with the log format, the two words must match exactly: capitals, a blank before or after,
// both words together or a number are refused, and the line quotes the value as it was given.
TEST_F(SettingsTest, UnusableOnApiFailureEndsTheProcessNamingTheVariableAndTheValues) {
  for (const std::string value : {"Continue", "EXIT", "continue ", " exit", "retry", "exit,continue", "0"}) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    apply({{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", "secret"}, {"ON_API_FAILURE", value}});
    testsupport::ChildResult result = readInChild();
    EXPECT_TRUE(result.status.exited) << value;
    EXPECT_EQ(result.status.code, 1) << value;
    EXPECT_EQ(withoutStamp(result.output), "[FTAL] Failed loading env variable 'ON_API_FAILURE': '" + value +
                                               "' is not one of exit, continue\n");
    EXPECT_EQ(result.errors, "");
  }
}

// The cases fix the order of reading: level, then SOPHOS_ID, then SOPHOS_SECRET, then the sweep
// concurrency. With both credentials missing only the id is named, as the first failure ends the
// process. "Info " with its blank at the end is an unknown level, which turns logging off, so its
// output is empty like that of "disable"; the status stays 1 in both.
TEST_F(SettingsTest, MissingCredentialEndsTheProcessNamingTheVariable) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string output;  // with the time left out
  } cases[] = {
      {{}, "[FTAL] Failed loading env variable 'SOPHOS_ID' can't be empty\n"},
      {{{"SOPHOS_ID", ""}, {"SOPHOS_SECRET", "secret"}},
       "[FTAL] Failed loading env variable 'SOPHOS_ID' can't be empty\n"},
      {{{"SOPHOS_ID", "id"}}, "[FTAL] Failed loading env variable 'SOPHOS_SECRET' can't be empty\n"},
      {{{"SOPHOS_ID", "id"}, {"SOPHOS_SECRET", ""}, {"LOG_LEVEL", "FATAL"}},
       "[FTAL] Failed loading env variable 'SOPHOS_SECRET' can't be empty\n"},
      // The sweep concurrency is read after the credentials.
      {{{"SWEEP_CONCURRENCY", "0"}}, "[FTAL] Failed loading env variable 'SOPHOS_ID' can't be empty\n"},
      // The level is applied before the credentials are read.
      {{{"LOG_LEVEL", "disable"}}, ""},
      {{{"LOG_LEVEL", "Info "}}, ""},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    // No credentials are applied beforehand, unlike in the other tables: their absence is what is
    // tested.
    apply(c.environment);
    testsupport::ChildResult result = readInChild();
    EXPECT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, 1);
    EXPECT_EQ(withoutStamp(result.output), c.output);
    EXPECT_EQ(result.errors, "");
  }
}

// The counterpart of the refusals: status 0 and the line readInChild logs after the reading show
// that a child does get past readSettings, so a status of 1 elsewhere comes from the refused
// value.
TEST_F(SettingsTest, CompleteCredentialsLetTheProcessGoOn) {
  apply({{"SOPHOS_ID", "the-id"}, {"SOPHOS_SECRET", "the-secret"}});
  testsupport::ChildResult result = readInChild();
  EXPECT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, 0);
  EXPECT_EQ(withoutStamp(result.output), "[INFO] read the-id\n");
}

// Does not use the fixture, whose list lacks these two variables, and so saves and restores them
// itself. It sets no credentials: readListenSettings has to work without them. The values are
// passed on unchecked, so a file name with a blank in it stays whole.
TEST(ListenSettings, AreOptionalAndTakenAsGiven) {
  struct Case {
    std::optional<std::string> host, webConfigFile;  // empty: unset
    config::ListenSettings expected;
  } cases[] = {
      {std::nullopt, std::nullopt, {"", ""}},
      {"", "", {"", ""}},
      {"::1", "/etc/estate-exporter/web.yml", {"::1", "/etc/estate-exporter/web.yml"}},
      {"127.0.0.1", "web config.yml", {"127.0.0.1", "web config.yml"}},
  };
  // An empty optional records that the variable was unset, which an empty string could not tell
  // from one set to nothing.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"APP_LISTEN_ADDRESS", "WEB_CONFIG_FILE"}) {
    const char* value = std::getenv(name);
    // Makes a copy of the text, which has to outlast the unsetenv calls in the loop below.
    saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  for (const Case& c : cases) {
    unsetenv("APP_LISTEN_ADDRESS");
    unsetenv("WEB_CONFIG_FILE");
    if (c.host) setenv("APP_LISTEN_ADDRESS", c.host->c_str(), 1);
    if (c.webConfigFile) setenv("WEB_CONFIG_FILE", c.webConfigFile->c_str(), 1);
    config::ListenSettings settings = config::readListenSettings();
    EXPECT_EQ(settings.host, c.expected.host);
    EXPECT_EQ(settings.webConfigFile, c.expected.webConfigFile);
  }
  // Unsets first, so that a variable that did not exist before the test does not keep the last
  // case's value.
  for (const auto& [name, value] : saved) {
    unsetenv(name.c_str());
    if (value) setenv(name.c_str(), value->c_str(), 1);
  }
}

}  // namespace
