// Running the built exporter binary for end-to-end tests.
//
// Each run gets an empty working directory (so no stray ".env" file is read) and exactly the
// environment the test gives it, nothing inherited. Tests that need the vendor's service
// point SOPHOS_TOKEN_URL and SOPHOS_API_URL at a stand-in in that environment.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_api.hpp"
#include "support/process.hpp"

namespace exportertest {

using Environment = std::map<std::string, std::string>;

// The start-up line of an exporter that finds no ".env" file in its working directory.
inline const std::string kNoEnvFile = "No '.env' file to load, getting global environment variable";

struct Run {
  testsupport::TemporaryDirectory directory;
  std::unique_ptr<testsupport::Process> process;
};

// Starts the exporter; `process` is null when it could not be started.
std::unique_ptr<Run> startExporter(const Environment& environment, long openFileLimit = 0);

// Starts the exporter with command-line arguments, and with a ".env" file of this text in its
// working directory unless it is empty.
std::unique_ptr<Run> startExporterWith(const std::vector<std::string>& arguments,
                                       const Environment& environment, const std::string& envFile = "");

// Starts the test copy of the exporter whose refresh, renewal and call limits are seconds
// instead of minutes (quick_timings.cpp).
std::unique_ptr<Run> startQuickExporter(const Environment& environment);

// The stand-in for the vendor's service shared by the tests of one program: an empty estate
// whose credentials are those of servingEnvironment.
fakeapi::FakeApi& sharedStandIn();

// The variables that point the exporter at a stand-in and make it trust the stand-in's CA.
Environment standInEnvironment(const fakeapi::FakeApi& api);

// Credentials, the shared stand-in and a free port: what the exporter needs to come up and
// serve.
Environment servingEnvironment(int port);

// The text of a log line without its tag and time; empty when `line` is not a log line of
// the given tag ("[INFO]", "[FTAL]"...).
std::optional<std::string> logText(const std::string& line, const std::string& tag);

// The complete lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace exportertest
