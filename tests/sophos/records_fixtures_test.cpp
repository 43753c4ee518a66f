// One realistic answer per kind, decoded with every field checked.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/decode.hpp"

namespace sophos {
namespace {

using Texts = std::vector<std::string>;

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(SOPHOS_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void expectTimestamp(const Timestamp& t, const std::string& text, int64_t unixSeconds, int32_t nanoseconds,
                     int32_t offsetSeconds) {
  EXPECT_EQ(t.Text, text);
  EXPECT_EQ(t.UnixSeconds, unixSeconds);
  EXPECT_EQ(t.Nanoseconds, nanoseconds);
  EXPECT_EQ(t.OffsetSeconds, offsetSeconds);
}

TEST(DecodeFixtures, TenantPage) {
  const std::string body = readFixture("tenants_page.json");
  ASSERT_FALSE(body.empty());
  resultGetTenants page;
  ASSERT_EQ(Decoder().Decode(body, page), "");

  EXPECT_EQ(page.Pages,
            (pageIndex{.Current = 1, .Items = 212, .Size = 100, .MaxSize = 1000, .Total = 3, .NextKey = ""}));
  ASSERT_EQ(page.Items.size(), 2u);

  const Tenant& first = page.Items[0];
  EXPECT_EQ(first.ID, "6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c");
  EXPECT_EQ(first.ShowAs, "Boulangerie Martin");
  EXPECT_EQ(first.Name, "Boulangerie Martin SARL");
  EXPECT_EQ(first.DataGeography, "EU");
  EXPECT_EQ(first.DataRegion, "eu02");
  EXPECT_EQ(first.BillingType, "usage");
  EXPECT_EQ(first.Partner.ID, "0f9e8d7c-6b5a-4938-2716-05f4e3d2c1b0");
  EXPECT_EQ(first.Organization.ID, "11223344-5566-4778-899a-abbccddeeff0");
  EXPECT_EQ(first.APIHost, "https://api-eu02.central.sophos.com");
  EXPECT_EQ(first.Status, "active");

  const Tenant& second = page.Items[1];
  EXPECT_EQ(second.ID, "7b2f6d4c-3a5e-4f9b-8c8d-1e2f3a4b5c6d");
  EXPECT_EQ(second.ShowAs, "Cabinet D\xC3\xBCrr & S\xC3\xB6hne");
  EXPECT_EQ(second.Name, "Cabinet D\xC3\xBCrr");
  EXPECT_EQ(second.DataGeography, "DE");
  EXPECT_EQ(second.DataRegion, "eu01");
  EXPECT_EQ(second.BillingType, "trial");
  EXPECT_EQ(second.Partner.ID, "0f9e8d7c-6b5a-4938-2716-05f4e3d2c1b0");
  EXPECT_EQ(second.Organization.ID, "22334455-6677-4889-9aab-bccddeeff001");
  EXPECT_EQ(second.APIHost, "https://api-eu01.central.sophos.com");
  EXPECT_EQ(second.Status, "active");
}

TEST(DecodeFixtures, FirewallPageWithClusterAndPeers) {
  const std::string body = readFixture("firewalls_page.json");
  ASSERT_FALSE(body.empty());
  resultGetFirewalls page;
  ASSERT_EQ(Decoder().Decode(body, page), "");

  EXPECT_EQ(page.Pages,
            (pageIndex{.Current = 2, .Items = 102, .Size = 100, .MaxSize = 1000, .Total = 2, .NextKey = ""}));
  ASSERT_EQ(page.Items.size(), 2u);

  const Firewall& primary = page.Items[0];
  EXPECT_EQ(primary.ID, "fw-0c1d2e3f-4a5b-4c6d-8e7f-901234567890");
  EXPECT_EQ(primary.Cluster.ID, "cl-44556677-8899-4aab-bccd-deeff0011223");
  EXPECT_EQ(primary.Cluster.Mode, "activePassive");
  EXPECT_EQ(primary.Cluster.Status, "primary");
  EXPECT_EQ(primary.Cluster.Peers,
            (std::vector<Firewall::ClusterPeer>{
                {Text("fw-0c1d2e3f-4a5b-4c6d-8e7f-901234567890"), Text("C01001ABCDEF123")},
                {Text("fw-1d2e3f4a-5b6c-4d7e-8f90-123456789012"), Text("C01001ABCDEF456")}}));
  EXPECT_EQ(primary.Tenant.ID, "6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c");
  EXPECT_EQ(primary.Tenant.Name, "ignored by the exporter");
  EXPECT_EQ(primary.SerialNumber, "C01001ABCDEF123");
  EXPECT_EQ(primary.Group.ID, "grp-01");
  EXPECT_EQ(primary.Group.Name, "Si\xC3\xA8ge");
  EXPECT_EQ(primary.Hostname, "fw-hq.example.net");
  EXPECT_EQ(primary.Name, "HQ primary");
  EXPECT_EQ(primary.ExternalIpv4Addresses, (Texts{"203.0.113.10", "198.51.100.7"}));
  EXPECT_EQ(primary.FirmwareVersion, "SFOS 19.5.3 MR-3-Build652");
  EXPECT_EQ(primary.Model, "XGS2100");
  EXPECT_EQ(primary.Status.Managing, "approved");
  EXPECT_EQ(primary.Status.Reporting, "approved");
  EXPECT_TRUE(primary.Status.Connected);
  EXPECT_FALSE(primary.Status.Suspended);
  expectTimestamp(primary.StatusChangedAt, "2024-03-18T09:41:07.123Z", 1710754867, 123000000, 0);
  EXPECT_EQ(primary.Capabilities, (Texts{"firmwareUpgrade", "centralReporting"}));
  EXPECT_EQ(primary.GeoLocation.Latitude, "48.8566");
  EXPECT_EQ(primary.GeoLocation.Longitude, "2.3522");
  EXPECT_EQ(primary.CreatedBy, (Firewall::Actor{Text("u-1"), Text("user"), Text("Alice Admin"),
                                                Text("partner"), Text("acc-9")}));
  expectTimestamp(primary.CreatedAt, "2023-11-02T14:05:00+01:00", 1698930300, 0, 3600);
  expectTimestamp(primary.UpdatedAt, "2024-05-30T23:59:59.5-04:30", 1717129799, 500000000, -16200);
  EXPECT_EQ(primary.UpdatedBy,
            (Firewall::Actor{Text("svc-2"), Text("service"), Text("Sync"), Text("tenant"), Text("acc-10")}));

  const Firewall& auxiliary = page.Items[1];
  EXPECT_EQ(auxiliary.ID, "fw-1d2e3f4a-5b6c-4d7e-8f90-123456789012");
  EXPECT_EQ(auxiliary.Cluster.ID, "cl-44556677-8899-4aab-bccd-deeff0011223");
  EXPECT_EQ(auxiliary.Cluster.Mode, "activePassive");
  EXPECT_EQ(auxiliary.Cluster.Status, "auxiliary");
  EXPECT_TRUE(auxiliary.Cluster.Peers.empty());
  EXPECT_EQ(auxiliary.Tenant.ID, "6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c");
  EXPECT_EQ(auxiliary.Tenant.Name, "");
  EXPECT_EQ(auxiliary.SerialNumber, "C01001ABCDEF456");
  EXPECT_EQ(auxiliary.Group, Firewall::NamedRef{});
  EXPECT_EQ(auxiliary.Hostname, "fw-hq-2.example.net");
  EXPECT_EQ(auxiliary.Name, "HQ auxiliary");
  EXPECT_TRUE(auxiliary.ExternalIpv4Addresses.empty());
  EXPECT_EQ(auxiliary.FirmwareVersion, "SFOS 19.5.3 MR-3-Build652");
  EXPECT_EQ(auxiliary.Model, "XGS2100");
  EXPECT_EQ(auxiliary.Status.Managing, "approved");
  EXPECT_EQ(auxiliary.Status.Reporting, "pending");
  EXPECT_FALSE(auxiliary.Status.Connected);
  EXPECT_TRUE(auxiliary.Status.Suspended);
  EXPECT_TRUE(auxiliary.StatusChangedAt.IsZero());
  EXPECT_EQ(auxiliary.StatusChangedAt, Timestamp{});
  EXPECT_TRUE(auxiliary.Capabilities.empty());
  EXPECT_EQ(auxiliary.GeoLocation, Firewall::GeoLocationInfo{});
  EXPECT_EQ(auxiliary.CreatedBy, Firewall::Actor{});
  expectTimestamp(auxiliary.CreatedAt, "2023-11-02T14:05:00Z", 1698933900, 0, 0);
  EXPECT_TRUE(auxiliary.UpdatedAt.IsZero());
  EXPECT_EQ(auxiliary.UpdatedBy, Firewall::Actor{});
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

  const Endpoint& server = page.Items[0];
  EXPECT_EQ(server.ID, "ep-5f6a7b8c-9d0e-4f1a-8b2c-3d4e5f6a7b8c");
  EXPECT_EQ(server.Type, "server");
  EXPECT_EQ(server.Tenant.ID, "6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c");
  EXPECT_EQ(server.Tenant.Name, "Boulangerie Martin SARL");
  EXPECT_EQ(server.Hostname, "srv-files-01");
  EXPECT_EQ(server.Health.Overall, "suspicious");
  EXPECT_EQ(server.Health.Threats.Status, "good");
  EXPECT_EQ(server.Health.Services.Status, "bad");
  EXPECT_EQ(server.Health.Services.ServiceDetails,
            (std::vector<Endpoint::ServiceDetail>{{Text("Sophos File Scanner"), Text("running")},
                                                  {Text("Sophos MCS Agent"), Text("stopped")}}));
  EXPECT_TRUE(server.Os.IsServer);
  EXPECT_EQ(server.Os.Platform, "windows");
  EXPECT_EQ(server.Os.Name, "Windows Server 2022 Standard");
  EXPECT_EQ(server.Os.MajorVersion, 10);
  EXPECT_EQ(server.Os.MinorVersion, 0);
  EXPECT_EQ(server.Os.Build, 20348);
  EXPECT_EQ(server.Ipv4Addresses, (Texts{"10.0.0.12", "192.168.50.3"}));
  EXPECT_EQ(server.MacAddresses, (Texts{"00:1A:2B:3C:4D:5E"}));
  EXPECT_EQ(server.AssociatedPerson.Name, "Jean Dupont");
  EXPECT_EQ(server.AssociatedPerson.ViaLogin, "MARTIN\\jdupont");
  EXPECT_EQ(server.AssociatedPerson.ID, "p-77");
  EXPECT_TRUE(server.TamperProtectionEnabled);
  EXPECT_EQ(server.AssignedProducts, (std::vector<Endpoint::Product>{
                                         {Text("endpointProtection"), Text("2023.2.1.5"), Text("installed")},
                                         {Text("interceptX"), Text("2023.2.1.5"), Text("installed")},
                                         {Text("xdr"), Text(""), Text("notInstalled")}}));
  expectTimestamp(server.LastSeenAt, "2024-06-01T07:15:42.987654321+02:00", 1717218942, 987654321, 7200);
  EXPECT_EQ(server.Isolation.Status, "notIsolated");
  EXPECT_FALSE(server.Isolation.AdminIsolated);
  EXPECT_TRUE(server.Isolation.SelfIsolated);
  EXPECT_EQ(server.Encryption.Volumes,
            (std::vector<Endpoint::Volume>{{Text("vol-C"), Text("encrypted")},
                                           {Text("vol-D"), Text("notEncrypted")}}));
  EXPECT_EQ(server.Lockdown.Status, "off");
  EXPECT_EQ(server.Lockdown.UpdateStatus, "upToDate");
  EXPECT_EQ(server.Ipv6Addresses, (Texts{"fe80::1a2b:3c4d:5e6f:7081", "2001:db8::12"}));

  const Endpoint& laptop = page.Items[1];
  EXPECT_EQ(laptop.ID, "ep-6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d");
  EXPECT_EQ(laptop.Type, "computer");
  EXPECT_EQ(laptop.Tenant.ID, "6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c");
  EXPECT_EQ(laptop.Tenant.Name, "");
  EXPECT_EQ(laptop.Hostname,
            "LAPTOP-\xC3\x98"
            "7");
  EXPECT_EQ(laptop.Health, Endpoint::HealthInfo{});
  EXPECT_FALSE(laptop.Os.IsServer);
  EXPECT_EQ(laptop.Os.Platform, "macOS");
  EXPECT_EQ(laptop.Os.Name, "macOS Sonoma");
  EXPECT_EQ(laptop.Os.MajorVersion, 14);
  EXPECT_EQ(laptop.Os.MinorVersion, 5);
  EXPECT_EQ(laptop.Os.Build, -1);
  EXPECT_TRUE(laptop.Ipv4Addresses.empty());
  EXPECT_TRUE(laptop.MacAddresses.empty());
  EXPECT_EQ(laptop.AssociatedPerson, Endpoint::Person{});
  EXPECT_FALSE(laptop.TamperProtectionEnabled);
  EXPECT_TRUE(laptop.AssignedProducts.empty());
  expectTimestamp(laptop.LastSeenAt, "2024-02-29T23:59:59Z", 1709251199, 0, 0);
  EXPECT_EQ(laptop.Isolation, Endpoint::IsolationInfo{});
  EXPECT_EQ(laptop.Encryption, Endpoint::EncryptionInfo{});
  EXPECT_EQ(laptop.Lockdown, Endpoint::LockdownInfo{});
  EXPECT_TRUE(laptop.Ipv6Addresses.empty());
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

  const Alert& pua = page.Items[0];
  EXPECT_EQ(pua.ID, "a1f2e3d4-c5b6-4a79-8e1f-2d3c4b5a6978");
  EXPECT_EQ(pua.AllowedActions, (Texts{"acknowledge", "cleanPua"}));
  EXPECT_EQ(pua.Category, "malware");
  EXPECT_EQ(pua.Description, "Manual PUA cleanup required: 'PsExec' at 'C:\\Tools\\PsExec.exe'");
  EXPECT_EQ(pua.GroupKey, "MSwxLDE2Mjk0NjgwMDAsIkV2ZW50OjpFbmRwb2ludDo6UHVhRGV0ZWN0ZWQiLCJQc0V4ZWMiXQ==");
  EXPECT_EQ(pua.ManagedAgent,
            (Alert::AgentRef{Text("ep-5f6a7b8c-9d0e-4f1a-8b2c-3d4e5f6a7b8c"), Text("computer"),
                             Text("LAPTOP-\xC3\x98"
                                  "7")}));
  EXPECT_EQ(pua.Person, (Alert::PersonRef{Text("p-77"), Text("MARTIN\\jdupont")}));
  EXPECT_EQ(pua.Product, "endpoint");
  expectTimestamp(pua.RaisedAt, "2024-06-01T07:15:42.123Z", 1717226142, 123000000, 0);
  EXPECT_EQ(pua.Severity, "high");
  EXPECT_EQ(pua.Tenant, (Alert::TenantRef{Text("6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c"),
                                          Text("Boulangerie Martin SARL")}));
  EXPECT_EQ(pua.Type, "Event::Endpoint::CorePuaDetection");

  const Alert& gateway = page.Items[1];
  EXPECT_EQ(gateway.ID, "b2e3d4c5-b6a7-4980-9f2e-3d4c5b6a7980");
  EXPECT_TRUE(gateway.AllowedActions.empty());
  EXPECT_EQ(gateway.Category, "connectivity");
  EXPECT_EQ(gateway.Description, "Gateway Port2 is down");
  EXPECT_EQ(gateway.GroupKey, "");
  EXPECT_EQ(gateway.ManagedAgent, (Alert::AgentRef{Text("fw-0c1d2e3f-4a5b-4c6d-8e7f-901234567890"),
                                                   Text("firewall"), Text("HQ primary")}));
  EXPECT_EQ(gateway.Person, Alert::PersonRef{});
  EXPECT_EQ(gateway.Product, "firewall");
  expectTimestamp(gateway.RaisedAt, "2024-05-31T23:59:59.5-04:30", 1717216199, 500000000, -16200);
  EXPECT_EQ(gateway.Severity, "medium");
  EXPECT_EQ(gateway.Tenant, (Alert::TenantRef{Text("6a1e5c3b-2f4d-4e8a-9b7c-0d1e2f3a4b5c"), Text("")}));
  EXPECT_EQ(gateway.Type, "Event::Firewall::FirewallGatewayDown");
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
