// One realistic answer per kind, decoded, its records compared whole.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/decode.hpp"
#include "support/record_printers.hpp"

// The expected records name only the fields their answer sets; the others keep their empty
// values, which is what the comparison checks for them.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace sophos {
namespace {

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(SOPHOS_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(DecodeFixtures, TenantPage) {
  const std::string body = readFixture("tenants_page.json");
  ASSERT_FALSE(body.empty());
  resultGetTenants page;
  ASSERT_EQ(Decoder().Decode(body, page), "");

  EXPECT_EQ(page.Pages,
            (pageIndex{.Current = 1, .Items = 212, .Size = 100, .MaxSize = 1000, .Total = 3, .NextKey = ""}));
  ASSERT_EQ(page.Items.size(), 2u);

  EXPECT_EQ(page.Items[0], (Tenant{.ID = "6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c",
                                   .ShowAs = "Boulangerie Martin",
                                   .Name = "Boulangerie Martin SARL",
                                   .DataGeography = "EU",
                                   .DataRegion = "eu02",
                                   .BillingType = "usage",
                                   .Partner = {"0f9e8d7c-6b5a-4938-2716-05f4e3d2c1b0"},
                                   .Organization = {"11223344-5566-4778-899a-abbccddeeff0"},
                                   .APIHost = "https://api-eu02.central.sophos.com",
                                   .Status = "active"}));
  EXPECT_EQ(page.Items[1], (Tenant{.ID = "7b2f6d4c-3a5e-4f9b-8c8d-1e2f3a4b5c6d",
                                   .ShowAs = "Cabinet D\xC3\xBCrr & S\xC3\xB6hne",
                                   .Name = "Cabinet D\xC3\xBCrr",
                                   .DataGeography = "DE",
                                   .DataRegion = "eu01",
                                   .BillingType = "trial",
                                   .Partner = {"0f9e8d7c-6b5a-4938-2716-05f4e3d2c1b0"},
                                   .Organization = {"22334455-6677-4889-9aab-bccddeeff001"},
                                   .APIHost = "https://api-eu01.central.sophos.com",
                                   .Status = "active"}));
}

TEST(DecodeFixtures, FirewallPageWithClusterAndPeers) {
  const std::string body = readFixture("firewalls_page.json");
  ASSERT_FALSE(body.empty());
  resultGetFirewalls page;
  ASSERT_EQ(Decoder().Decode(body, page), "");

  EXPECT_EQ(page.Pages,
            (pageIndex{.Current = 2, .Items = 102, .Size = 100, .MaxSize = 1000, .Total = 2, .NextKey = ""}));
  ASSERT_EQ(page.Items.size(), 2u);

  EXPECT_EQ(
      page.Items[0],
      (Firewall{
          .ID = Text("fw-0c1d2e3f-4a5b-4c6d-8e7f-901234567890"),
          .Cluster = {.ID = Text("cl-44556677-8899-4aab-bccd-deeff0011223"),
                      .Mode = Text("activePassive"),
                      .Status = Text("primary"),
                      .Peers =
                          List<Firewall::ClusterPeer>{
                              {Text("fw-0c1d2e3f-4a5b-4c6d-8e7f-901234567890"), Text("C01001ABCDEF123")},
                              {Text("fw-1d2e3f4a-5b6c-4d7e-8f90-123456789012"), Text("C01001ABCDEF456")}}},
          .Tenant = {Text("6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c"), Text("ignored by the exporter")},
          .SerialNumber = Text("C01001ABCDEF123"),
          .Group = {Text("grp-01"), Text("Si\xC3\xA8ge")},
          .Hostname = Text("fw-hq.example.net"),
          .Name = Text("HQ primary"),
          .ExternalIpv4Addresses = List<Text>{Text("203.0.113.10"), Text("198.51.100.7")},
          .FirmwareVersion = Text("SFOS 19.5.3 MR-3-Build652"),
          .Model = Text("XGS2100"),
          .Status = {.Managing = Text("approved"),
                     .Reporting = Text("approved"),
                     .Connected = true,
                     .Suspended = false},
          .StatusChangedAt = {Text("2024-03-18T09:41:07.123Z"), 1710754867, 123000000, 0},
          .Capabilities = List<Text>{Text("firmwareUpgrade"), Text("centralReporting")},
          .GeoLocation = {Text("48.8566"), Text("2.3522")},
          .CreatedBy = {Text("u-1"), Text("user"), Text("Alice Admin"), Text("partner"), Text("acc-9")},
          .CreatedAt = {Text("2023-11-02T14:05:00+01:00"), 1698930300, 0, 3600},
          .UpdatedAt = {Text("2024-05-30T23:59:59.5-04:30"), 1717129799, 500000000, -16200},
          .UpdatedBy = {Text("svc-2"), Text("service"), Text("Sync"), Text("tenant"), Text("acc-10")}}));
  // Absent keys, nulls and empty lists leave the empty values.
  EXPECT_EQ(page.Items[1], (Firewall{.ID = Text("fw-1d2e3f4a-5b6c-4d7e-8f90-123456789012"),
                                     .Cluster = {.ID = Text("cl-44556677-8899-4aab-bccd-deeff0011223"),
                                                 .Mode = Text("activePassive"),
                                                 .Status = Text("auxiliary")},
                                     .Tenant = {.ID = Text("6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c")},
                                     .SerialNumber = Text("C01001ABCDEF456"),
                                     .Hostname = Text("fw-hq-2.example.net"),
                                     .Name = Text("HQ auxiliary"),
                                     .FirmwareVersion = Text("SFOS 19.5.3 MR-3-Build652"),
                                     .Model = Text("XGS2100"),
                                     .Status = {.Managing = Text("approved"),
                                                .Reporting = Text("pending"),
                                                .Connected = false,
                                                .Suspended = true},
                                     .CreatedAt = {Text("2023-11-02T14:05:00Z"), 1698933900, 0, 0}}));
}

TEST(DecodeFixtures, EndpointPageWithEveryNestedRecord) {
  const std::string body = readFixture("endpoints_page.json");
  ASSERT_FALSE(body.empty());
  resultGetEndpoints page;
  ASSERT_EQ(Decoder().Decode(body, page), "");

  EXPECT_EQ(page.Pages, (pageIndex{.Current = 0,
                                   .Items = 301,
                                   .Size = 100,
                                   .MaxSize = 500,
                                   .Total = 4,
                                   .NextKey = "eyJpZCI6ICJlcC02YTdiIn0="}));
  ASSERT_EQ(page.Items.size(), 2u);

  EXPECT_EQ(
      page.Items[0],
      (
          Endpoint{.ID = Text("ep-5f6a7b8c-9d0e-4f1a-8b2c-3d4e5f6a7b8c"),
                   .Type = Text("server"),
                   .Tenant = {Text("6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c"), Text("Boulangerie Martin SARL")},
                   .Hostname = Text("srv-files-01"),
                   .Health = {.Overall = Text("suspicious"),
                              .Threats = {Text("good")},
                              .Services = {.Status = Text("bad"),
                                           .ServiceDetails =
                                               List<Endpoint::ServiceDetail>{
                                                   {Text("Sophos File Scanner"), Text("running")},
                                                   {Text("Sophos MCS Agent"), Text("stopped")}}}},
                   .Os = {.IsServer = true,
                          .Platform = Text("windows"),
                          .Name = Text("Windows Server 2022 Standard"),
                          .MajorVersion = 10,
                          .MinorVersion = 0,
                          .Build = 20348},
                   .Ipv4Addresses = List<Text>{Text("10.0.0.12"), Text("192.168.50.3")},
                   .MacAddresses = List<Text>{Text("00:1A:2B:3C:4D:5E")},
                   .AssociatedPerson = {Text("Jean Dupont"), Text("MARTIN\\jdupont"), Text("p-77")},
                   .TamperProtectionEnabled = true,
                   .AssignedProducts =
                       List<Endpoint::Product>{
                           {Text("endpointProtection"), Text("2023.2.1.5"), Text("installed")},
                           {Text("interceptX"), Text("2023.2.1.5"), Text("installed")},
                           {Text("xdr"), Text(""), Text("notInstalled")}},
                   .LastSeenAt = {Text("2024-06-01T07:15:42.987654321+02:00"), 1717218942, 987654321, 7200},
                   .Isolation = {.Status = Text("notIsolated"), .AdminIsolated = false, .SelfIsolated = true},
                   .Encryption = {List<Endpoint::Volume>{{Text("vol-C"), Text("encrypted")},
                                                         {Text("vol-D"), Text("notEncrypted")}}},
                   .Lockdown = {Text("off"), Text("upToDate")},
                   .Ipv6Addresses = List<Text>{Text("fe80::1a2b:3c4d:5e6f:7081"), Text("2001:db8::12")}}));
  // Absent keys, nulls and empty lists leave the empty values.
  EXPECT_EQ(page.Items[1], (Endpoint{.ID = Text("ep-6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d"),
                                     .Type = Text("computer"),
                                     .Tenant = {.ID = Text("6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c")},
                                     .Hostname = Text("LAPTOP-\xC3\x98"
                                                      "7"),
                                     .Os = {.IsServer = false,
                                            .Platform = Text("macOS"),
                                            .Name = Text("macOS Sonoma"),
                                            .MajorVersion = 14,
                                            .MinorVersion = 5,
                                            .Build = -1},
                                     .LastSeenAt = {Text("2024-02-29T23:59:59Z"), 1709251199, 0, 0}}));
}

TEST(DecodeFixtures, AlertPageWithEveryField) {
  const std::string body = readFixture("alerts_page.json");
  ASSERT_FALSE(body.empty());
  resultGetAlerts page;
  ASSERT_EQ(Decoder().Decode(body, page), "");
  ASSERT_TRUE(page.Pool);

  EXPECT_EQ(page.Pages, (pageIndex{.Current = 0,
                                   .Items = 212,
                                   .Size = 100,
                                   .MaxSize = 500,
                                   .Total = 3,
                                   .NextKey = "eyJpZCI6ICJhbC0yIn0="}));
  ASSERT_EQ(page.Items.size(), 2u);

  EXPECT_EQ(
      page.Items[0],
      (Alert{.ID = Text("a1f2e3d4-c5b6-4a79-8e1f-2d3c4b5a6978"),
             .AllowedActions = List<Text>{Text("acknowledge"), Text("cleanPua")},
             .Category = Text("malware"),
             .Description = Text("Manual PUA cleanup required: 'PsExec' at 'C:\\Tools\\PsExec.exe'"),
             .GroupKey = Text("MSwxLDE2Mjk0NjgwMDAsIkV2ZW50OjpFbmRwb2ludDo6UHVhRGV0ZWN0ZWQiLCJQc0V4ZWMiXQ=="),
             .ManagedAgent = {Text("ep-5f6a7b8c-9d0e-4f1a-8b2c-3d4e5f6a7b8c"), Text("computer"),
                              Text("LAPTOP-\xC3\x98"
                                   "7")},
             .Person = {Text("p-77"), Text("MARTIN\\jdupont")},
             .Product = Text("endpoint"),
             .RaisedAt = {Text("2024-06-01T07:15:42.123Z"), 1717226142, 123000000, 0},
             .Severity = Text("high"),
             .Tenant = {Text("6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c"), Text("Boulangerie Martin SARL")},
             .Type = Text("Event::Endpoint::CorePuaDetection")}));
  EXPECT_EQ(page.Items[1],
            (Alert{.ID = Text("b2e3d4c5-b6a7-4980-9f2e-3d4c5b6a7980"),
                   .Category = Text("connectivity"),
                   .Description = Text("Gateway Port2 is down"),
                   .ManagedAgent = {Text("fw-0c1d2e3f-4a5b-4c6d-8e7f-901234567890"), Text("firewall"),
                                    Text("HQ primary")},
                   .Product = Text("firewall"),
                   .RaisedAt = {Text("2024-05-31T23:59:59.5-04:30"), 1717216199, 500000000, -16200},
                   .Severity = Text("medium"),
                   .Tenant = {.ID = Text("6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c")},
                   .Type = Text("Event::Firewall::FirewallGatewayDown")}));
}

TEST(DecodeFixtures, LoginAnswer) {
  returnLogin login;
  ASSERT_EQ(Decoder().Decode(readFixture("login.json"), login), "");
  EXPECT_EQ(login.AccessToken, "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjbGllbnQifQ.c2lnbmF0dXJl");
  EXPECT_EQ(login.ErrorCode, "success");
  EXPECT_EQ(login.ExpiresIn, 3600);
  EXPECT_EQ(login.Message, "OK");
  EXPECT_EQ(login.RefreshToken, "rt-8f7e6d5c");
  EXPECT_EQ(login.TokenType, "bearer");
  EXPECT_EQ(login.TrackingID, "trk-0123456789abcdef");
}

TEST(DecodeFixtures, WhoamiAnswer) {
  returnWhoami whoami;
  ASSERT_EQ(Decoder().Decode(readFixture("whoami.json"), whoami), "");
  EXPECT_EQ(whoami.ID, "0f9e8d7c-6b5a-4938-2716-05f4e3d2c1b0");
  EXPECT_EQ(whoami.IDType, "partner");
  EXPECT_EQ(whoami.APIHosts.Global, "https://api.central.sophos.com");
  EXPECT_EQ(whoami.APIHosts.DataRegion.Text, R"({"eu":["eu01","eu02"],"default":null})");
}

}  // namespace
}  // namespace sophos
