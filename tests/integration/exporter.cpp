#include "exporter.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace exportertest {

std::unique_ptr<Run> startExporter(const Environment& environment, long openFileLimit) {
  auto run = std::make_unique<Run>();
  testsupport::ProcessOptions options;
  options.program = ESTATE_EXPORTER;
  options.workingDirectory = run->directory.path();
  options.openFileLimit = openFileLimit;
  for (const auto& [name, value] : environment) options.environment.push_back(name + "=" + value);
  std::string error;
  run->process = testsupport::Process::start(options, error);
  EXPECT_NE(run->process, nullptr) << error;
  return run;
}

Environment servingEnvironment(int port) {
  return {{"SOPHOS_ID", "test-client"}, {"SOPHOS_SECRET", "test-secret"}, {"APP_PORT", std::to_string(port)}};
}

std::optional<std::string> logText(const std::string& line, const std::string& tag) {
  static const std::regex form(R"((\[[A-Z]{4}\]) \d{4}/\d{2}/\d{2} \d{2}:\d{2} ([\s\S]*))");
  std::smatch match;
  if (!std::regex_match(line, match, form) || match[1].str() != tag) return std::nullopt;
  return match[2].str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace exportertest
