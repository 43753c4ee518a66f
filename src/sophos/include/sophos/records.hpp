// The records into which the client decodes the answers of the vendor's API: the tenant,
// firewall and endpoint records that the inventory keeps whole, and the alert records that it
// only counts. Field names follow the API's JSON keys, capitalised. (The answers that carry
// them over the wire, with their paging blocks, stay inside the client.)
//
// The firewall, endpoint and alert records, decoded by the ten and hundred thousand, hold
// their texts and lists (timestamps included) as Text and List (sophos/text.hpp): one pointer
// each into the pool of their answer, which whoever keeps them keeps alive. The tenant record
// uses ordinary strings.
//
// Every field starts at its empty value (empty text, 0, false, empty list, zero timestamp);
// an absent key or a JSON null leaves it there.
#pragma once

#include <cstdint>
#include <string>

#include "sophos/text.hpp"

namespace sophos {

// A point in time as the API writes it (RFC 3339), with the zone offset it was written in.
// The zero timestamp (absent or null in the answer) has an empty Text and all numbers at 0.
struct Timestamp {
  ::sophos::Text Text;        // the text as received, already checked to be RFC 3339
  int64_t UnixSeconds = 0;    // the instant: whole seconds since 1970-01-01T00:00:00Z
  int32_t Nanoseconds = 0;    // fraction of the second, 0 to 999999999 (digits past 9 dropped)
  int32_t OffsetSeconds = 0;  // zone offset east of UTC ("Z" is 0)

  bool IsZero() const { return Text.empty(); }
  bool operator==(const Timestamp&) const = default;
};

// An endpoint's overall health. The collector tells "good", "bad" and "suspicious" apart;
// anything else counts as unknown.
using HealthStatus = Text;

struct Tenant {
  struct IDRef {
    std::string ID;  // "id"
    bool operator==(const IDRef&) const = default;
  };

  std::string ID;             // "id": key of the tenant map, value of the X-Tenant-ID header
  std::string ShowAs;         // "showAs"
  std::string Name;           // "name": tenant label of every metric, key of the endpoint map
  std::string DataGeography;  // "dataGeography"
  std::string DataRegion;     // "dataRegion"
  std::string BillingType;    // "billingType"
  IDRef Partner;              // "partner"
  IDRef Organization;         // "organization"
  std::string APIHost;        // "apiHost": base URL of the tenant's firewall and endpoint requests
  std::string Status;         // "status"

  bool operator==(const Tenant&) const = default;
};

struct Firewall {
  struct ClusterPeer {
    Text ID;            // "id"
    Text SerialNumber;  // "serialNumber"
    bool operator==(const ClusterPeer&) const = default;
  };
  struct ClusterInfo {
    Text ID;                  // "id"
    Text Mode;                // "mode"
    Text Status;              // "status"
    List<ClusterPeer> Peers;  // "peers"
    bool operator==(const ClusterInfo&) const = default;
  };
  struct NamedRef {
    Text ID;    // "id"
    Text Name;  // "name"
    bool operator==(const NamedRef&) const = default;
  };
  struct StatusInfo {
    Text Managing;           // "managing"
    Text Reporting;          // "reporting"
    bool Connected = false;  // "connected": the value of the firewall's metric
    bool Suspended = false;  // "suspended"
    bool operator==(const StatusInfo&) const = default;
  };
  struct GeoLocationInfo {
    Text Latitude;   // "latitude"
    Text Longitude;  // "longitude"
    bool operator==(const GeoLocationInfo&) const = default;
  };
  struct Actor {
    Text ID;           // "id"
    Text Type;         // "type"
    Text Name;         // "name"
    Text AccountType;  // "accountType"
    Text AccountID;    // "accountId"
    bool operator==(const Actor&) const = default;
  };

  Text ID;                           // "id": key of the firewall map
  ClusterInfo Cluster;               // "cluster"
  NamedRef Tenant;                   // "tenant": Name becomes the owning tenant's name
  Text SerialNumber;                 // "serialNumber"
  NamedRef Group;                    // "group"
  Text Hostname;                     // "hostname"
  Text Name;                         // "name"
  List<Text> ExternalIpv4Addresses;  // "externalIpv4Addresses"
  Text FirmwareVersion;              // "firmwareVersion"
  Text Model;                        // "model"
  StatusInfo Status;                 // "status"
  Timestamp StatusChangedAt;         // "statusChangedAt"
  List<Text> Capabilities;           // "capabilities"
  GeoLocationInfo GeoLocation;       // "geoLocation"
  Actor CreatedBy;                   // "createdBy"
  Timestamp CreatedAt;               // "createdAt"
  Timestamp UpdatedAt;               // "updatedAt"
  Actor UpdatedBy;                   // "updatedBy"

  bool operator==(const Firewall&) const = default;
};

struct Endpoint {
  struct TenantRef {
    Text ID;    // "id"
    Text Name;  // "name"
    bool operator==(const TenantRef&) const = default;
  };
  struct ThreatsInfo {
    Text Status;  // "status"
    bool operator==(const ThreatsInfo&) const = default;
  };
  struct ServiceDetail {
    Text Name;    // "name"
    Text Status;  // "status"
    bool operator==(const ServiceDetail&) const = default;
  };
  struct ServicesInfo {
    Text Status;                         // "status"
    List<ServiceDetail> ServiceDetails;  // "serviceDetails"
    bool operator==(const ServicesInfo&) const = default;
  };
  struct HealthInfo {
    HealthStatus Overall;   // "overall": the status the collector counts
    ThreatsInfo Threats;    // "threats"
    ServicesInfo Services;  // "services"
    bool operator==(const HealthInfo&) const = default;
  };
  struct OsInfo {
    bool IsServer = false;     // "isServer"
    Text Platform;             // "platform"
    Text Name;                 // "name"
    int64_t MajorVersion = 0;  // "majorVersion"
    int64_t MinorVersion = 0;  // "minorVersion"
    int64_t Build = 0;         // "build"
    bool operator==(const OsInfo&) const = default;
  };
  struct Person {
    Text Name;      // "name"
    Text ViaLogin;  // "viaLogin"
    Text ID;        // "id"
    bool operator==(const Person&) const = default;
  };
  struct Product {
    Text Code;     // "code"
    Text Version;  // "version"
    Text Status;   // "status"
    bool operator==(const Product&) const = default;
  };
  struct IsolationInfo {
    Text Status;                 // "status"
    bool AdminIsolated = false;  // "adminIsolated"
    bool SelfIsolated = false;   // "selfIsolated"
    bool operator==(const IsolationInfo&) const = default;
  };
  struct Volume {
    Text VolumeID;  // "volumeId"
    Text Status;    // "status"
    bool operator==(const Volume&) const = default;
  };
  struct EncryptionInfo {
    List<Volume> Volumes;  // "volumes"
    bool operator==(const EncryptionInfo&) const = default;
  };
  struct LockdownInfo {
    Text Status;        // "status"
    Text UpdateStatus;  // "updateStatus"
    bool operator==(const LockdownInfo&) const = default;
  };

  Text ID;                               // "id"
  Text Type;                             // "type": "server", anything else is a workstation
  TenantRef Tenant;                      // "tenant"
  Text Hostname;                         // "hostname"
  HealthInfo Health;                     // "health"
  OsInfo Os;                             // "os"
  List<Text> Ipv4Addresses;              // "ipv4Addresses"
  List<Text> MacAddresses;               // "macAddresses"
  Person AssociatedPerson;               // "associatedPerson"
  bool TamperProtectionEnabled = false;  // "tamperProtectionEnabled"
  List<Product> AssignedProducts;        // "assignedProducts"
  Timestamp LastSeenAt;                  // "lastSeenAt"
  IsolationInfo Isolation;               // "isolation"
  EncryptionInfo Encryption;             // "encryption"
  LockdownInfo Lockdown;                 // "lockdown"
  List<Text> Ipv6Addresses;              // "ipv6Addresses"

  bool operator==(const Endpoint&) const = default;
};

// An open alert of a tenant. The inventory counts alerts as their pages come and keeps none.
struct Alert {
  struct AgentRef {
    Text ID;    // "id"
    Text Type;  // "type"
    Text Name;  // "name"
    bool operator==(const AgentRef&) const = default;
  };
  struct PersonRef {
    Text ID;    // "id"
    Text Name;  // "name"
    bool operator==(const PersonRef&) const = default;
  };
  struct TenantRef {
    Text ID;    // "id"
    Text Name;  // "name"
    bool operator==(const TenantRef&) const = default;
  };

  Text ID;                    // "id"
  List<Text> AllowedActions;  // "allowedActions"
  Text Category;              // "category": a label of the alert counts
  Text Description;           // "description"
  Text GroupKey;              // "groupKey"
  AgentRef ManagedAgent;      // "managedAgent"
  PersonRef Person;           // "person"
  Text Product;               // "product": a label of the alert counts
  Timestamp RaisedAt;         // "raisedAt": the oldest per severity is reported
  Text Severity;              // "severity": a label of the alert counts
  TenantRef Tenant;           // "tenant"
  Text Type;                  // "type"

  bool operator==(const Alert&) const = default;
};

}  // namespace sophos
