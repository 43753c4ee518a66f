#include "log/log.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LevelNames, MapToLevels) {
  struct Case {
    const char* name;
    logging::Level level;
  } cases[] = {
      {"debug", logging::Level::Debug},      {"DEBUG", logging::Level::Debug},
      {"Info", logging::Level::Info},        {"warn", logging::Level::Warn},
      {"warning", logging::Level::Warn},     {"error", logging::Level::Error},
      {"fatal", logging::Level::Fatal},      {"disable", logging::Level::Disable},
      {"disabled", logging::Level::Disable}, {" info", logging::Level::Disable},
      {"", logging::Level::Disable},         {"verbose", logging::Level::Disable},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::LevelFromName(c.name), c.level) << '"' << c.name << '"';
}

}  // namespace
