#include "exporter.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/tls_client.hpp"

namespace exportertest {

namespace {

std::unique_ptr<Run> startProgram(const char* program, const Environment& environment, long openFileLimit,
                                  const std::vector<std::string>& arguments = {},
                                  const std::string& envFile = "") {
  auto run = std::make_unique<Run>();
  // The file has to be in place before the process starts in this directory; an empty text writes
  // none.
  if (!envFile.empty()) testsupport::writeFileAtomically(run->directory.path() + "/.env", envFile);
  testsupport::ProcessOptions options;
  options.program = program;
  options.arguments = arguments;
  options.workingDirectory = run->directory.path();
  options.openFileLimit = openFileLimit;
  for (const auto& [name, value] : environment) options.environment.push_back(name + "=" + value);
  std::string error;
  run->process = testsupport::Process::start(options, error);
  // ASSERT macros need a function returning void, so this records the failure and carries on to
  // the return.
  EXPECT_NE(run->process, nullptr) << error;
  return run;
}

}  // namespace

std::unique_ptr<Run> startExporter(const Environment& environment, long openFileLimit) {
  return startProgram(ESTATE_EXPORTER, environment, openFileLimit);
}

std::unique_ptr<Run> startExporterWith(const std::vector<std::string>& arguments,
                                       const Environment& environment, const std::string& envFile) {
  return startProgram(ESTATE_EXPORTER, environment, 0, arguments, envFile);
}

std::unique_ptr<Run> startQuickExporter(const Environment& environment) {
  return startProgram(ESTATE_EXPORTER_QUICK, environment, 0);
}

fakeapi::FakeApi& sharedStandIn() {
  // One stand-in for the whole test program, with an empty estate: enough to log in.
  static fakeapi::FakeApi* api = new fakeapi::FakeApi(
      R"({"client_id": "test-client", "client_secret": "test-secret", "partner_id": "partner-1",)"
      R"( "hosts": ["region1"], "tenants": []})");
  return *api;
}

Environment standInEnvironment(const fakeapi::FakeApi& api) {
  return {{"SOPHOS_TOKEN_URL", api.tokenURL()},
          {"SOPHOS_API_URL", api.globalURL()},
          {"SSL_CERT_FILE", api.caFile()}};
}

Environment servingEnvironment(int port) {
  fakeapi::FakeApi& api = sharedStandIn();
  EXPECT_TRUE(api.ready()) << api.startError();
  Environment environment = standInEnvironment(api);
  environment.insert(
      {{"SOPHOS_ID", "test-client"}, {"SOPHOS_SECRET", "test-secret"}, {"APP_PORT", std::to_string(port)}});
  return environment;
}

std::optional<std::string> logText(const std::string& line, const std::string& tag) {
  // The last group uses [\s\S] because a dot would not match a line feed inside a message.
  static const std::regex form(R"((\[[A-Z]{4}\]) \d{4}/\d{2}/\d{2} \d{2}:\d{2} ([\s\S]*))");
  std::smatch match;
  if (!std::regex_match(line, match, form) || match[1].str() != tag) return std::nullopt;
  return match[2].str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Text after the last line feed is dropped: "a\nb\nc" gives "a" and "b".
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace exportertest
