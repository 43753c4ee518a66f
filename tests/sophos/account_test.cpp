// What the client makes of a whoami answer: the kind of account its idType names, and a
// tenant's API host from its data region, whatever JSON value that holds.
#include "internal/account.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/decode.hpp"
#include "support/record_printers.hpp"

namespace {

using sophos::AccountKind;

TEST(Account, IdTypeNamesTheKind) {
  struct Case {
    std::string idType;
    std::optional<AccountKind> kind;
  } cases[] = {
      {"partner", AccountKind::Partner},
      {"", AccountKind::Partner},  // what a missing or null idType decodes to
      {"organization", AccountKind::Organization},
      {"tenant", AccountKind::Tenant},
      {"Tenant", std::nullopt},
      {"PARTNER", std::nullopt},
      {" partner", std::nullopt},
      {"customer", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sophos::AccountKindOf(c.idType), c.kind) << c.idType;
}

TEST(Account, DataRegionIsTheTextOfTheWhoamiAnswer) {
  struct Case {
    std::string body;
    std::string dataRegion;
  } cases[] = {
      {R"({"id": "t", "apiHosts": {"dataRegion": "https://api-eu01.example"}})", "https://api-eu01.example"},
      {R"({"id": "t", "apiHosts": {"dataRegion": "https:\/\/api-\u0065u02.example"}})",
       "https://api-eu02.example"},
      {R"({"id": "t", "apiHosts": {"global": "https://api.example"}})", ""},
      {R"({"id": "t"})", ""},
      {R"({"id": "t", "apiHosts": {"dataRegion": null}})", ""},
      {R"({"id": "t", "apiHosts": {"dataRegion": ""}})", ""},
      {R"({"id": "t", "apiHosts": {"dataRegion": 7}})", ""},
      {R"({"id": "t", "apiHosts": {"dataRegion": ["https://api-eu01.example"]}})", ""},
      {R"({"id": "t", "apiHosts": {"dataRegion": {"url": "https://api-eu01.example"}}})", ""},
  };
  for (const Case& c : cases) {
    sophos::returnWhoami who;
    ASSERT_EQ(sophos::Decoder().Decode(c.body, who), "") << c.body;
    EXPECT_EQ(sophos::DataRegionOf(who), c.dataRegion) << c.body;
  }
}

}  // namespace
