// How GoogleTest prints the API's records when a test compares them whole: each field by name,
// nested records in braces, so that a failed comparison shows which field differs. Every file of
// a test binary that prints records includes it, so that the binary prints them one way.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "sophos/records.hpp"

namespace testsupport {

// Writes `{Name: value, ...}`, one call per field.
class FieldPrinter {
 public:
  // Only a reference is kept, so the stream must outlive the printer.
  explicit FieldPrinter(std::ostream& out) : out_(out) {}
  // A copy would write a second closing brace from its own destructor. `printFields` can still
  // return a printer by value, because the returned temporary is built directly in the caller's
  // place.
  FieldPrinter(const FieldPrinter&) = delete;
  FieldPrinter& operator=(const FieldPrinter&) = delete;
  // The closing brace is written here, when the temporary printer dies at the end of the full
  // expression. With no field printed, the opening brace is still missing and "{}" supplies both.
  ~FieldPrinter() { out_ << (first_ ? "{}" : "}"); }

  // Returning the printer itself lets calls be chained: ("A", 1)("B", 2) writes "{A: 1", then ",
  // B: 2", and the destructor adds "}", giving "{A: 1, B: 2}".
  template <class Value>
  FieldPrinter& operator()(const char* name, const Value& value) {
    // `PrintToString` looks for a `PrintTo` overload for the value's type, so a nested record with
    // an overload below appears in its own braces.
    out_ << (first_ ? "{" : ", ") << name << ": " << ::testing::PrintToString(value);
    first_ = false;
    return *this;
  }

 private:
  std::ostream& out_;
  // True until a field is written; it chooses between the opening brace and a comma, and tells the
  // destructor whether a brace is open.
  bool first_ = true;
};

// A printer of the fields of one record, on `out`.
inline FieldPrinter printFields(std::ostream& out) { return FieldPrinter(out); }

}  // namespace testsupport

namespace sophos {

// The overloads must live in the records' own namespace: GoogleTest finds them by
// argument-dependent lookup, and in `testsupport` they would not be seen. `printFields (*out)` is
// an ordinary call with the dereferenced stream; the parentheses after it are calls on the printer
// it returns.
inline void PrintTo(const Timestamp& t, std::ostream* out) {
  testsupport::printFields (*out)("Text", t.Text)("UnixSeconds", t.UnixSeconds)("Nanoseconds", t.Nanoseconds)(
      "OffsetSeconds", t.OffsetSeconds);
}

// A type nested in a record still belongs to the enclosing namespace for this lookup, so its
// overload sits here as well.
inline void PrintTo(const Tenant::IDRef& r, std::ostream* out) {
  testsupport::printFields (*out)("ID", r.ID);
}

// The list of fields is kept by hand. A field compared by equality but left out here would make a
// failed comparison show two identical texts, so a new field needs a call of its own.
inline void PrintTo(const Tenant& t, std::ostream* out) {
  testsupport::printFields (*out)("ID", t.ID)("ShowAs", t.ShowAs)("Name", t.Name)(
      "DataGeography", t.DataGeography)("DataRegion", t.DataRegion)("BillingType", t.BillingType)(
      "Partner", t.Partner)("Organization", t.Organization)("APIHost", t.APIHost)("Status", t.Status);
}

inline void PrintTo(const Firewall::ClusterPeer& p, std::ostream* out) {
  testsupport::printFields (*out)("ID", p.ID)("SerialNumber", p.SerialNumber);
}
// `Peers` is handed over whole in one call; how its elements are separated is not decided here.
inline void PrintTo(const Firewall::ClusterInfo& c, std::ostream* out) {
  testsupport::printFields (*out)("ID", c.ID)("Mode", c.Mode)("Status", c.Status)("Peers", c.Peers);
}
// Records with the same fields, such as this one and `Endpoint::TenantRef`, are unrelated types,
// so each needs its own overload.
inline void PrintTo(const Firewall::NamedRef& r, std::ostream* out) {
  testsupport::printFields (*out)("ID", r.ID)("Name", r.Name);
}
// Without an overload or a stream operator, GoogleTest falls back to dumping an object's bytes,
// which would not tell these fields apart.
inline void PrintTo(const Firewall::StatusInfo& s, std::ostream* out) {
  testsupport::printFields (*out)("Managing", s.Managing)("Reporting", s.Reporting)("Connected", s.Connected)(
      "Suspended", s.Suspended);
}
inline void PrintTo(const Firewall::GeoLocationInfo& g, std::ostream* out) {
  testsupport::printFields (*out)("Latitude", g.Latitude)("Longitude", g.Longitude);
}
inline void PrintTo(const Firewall::Actor& a, std::ostream* out) {
  testsupport::printFields (*out)("ID", a.ID)("Type", a.Type)("Name", a.Name)("AccountType", a.AccountType)(
      "AccountID", a.AccountID);
}

// The order of the calls is the order of the output and nothing more; the labels are plain strings
// that the compiler does not check against the members, so a renamed field needs its label changed
// by hand.
inline void PrintTo(const Firewall& f, std::ostream* out) {
  testsupport::printFields (*out)("ID", f.ID)("Cluster", f.Cluster)("Tenant", f.Tenant)(
      "SerialNumber", f.SerialNumber)("Group", f.Group)("Hostname", f.Hostname)("Name", f.Name)(
      "ExternalIpv4Addresses", f.ExternalIpv4Addresses)("FirmwareVersion", f.FirmwareVersion)(
      "Model", f.Model)("Status", f.Status)("StatusChangedAt", f.StatusChangedAt)(
      "Capabilities", f.Capabilities)("GeoLocation", f.GeoLocation)("CreatedBy", f.CreatedBy)(
      "CreatedAt", f.CreatedAt)("UpdatedAt", f.UpdatedAt)("UpdatedBy", f.UpdatedBy);
}

inline void PrintTo(const Endpoint::TenantRef& r, std::ostream* out) {
  testsupport::printFields (*out)("ID", r.ID)("Name", r.Name);
}
inline void PrintTo(const Endpoint::ThreatsInfo& t, std::ostream* out) {
  testsupport::printFields (*out)("Status", t.Status);
}
inline void PrintTo(const Endpoint::ServiceDetail& d, std::ostream* out) {
  testsupport::printFields (*out)("Name", d.Name)("Status", d.Status);
}
inline void PrintTo(const Endpoint::ServicesInfo& s, std::ostream* out) {
  testsupport::printFields (*out)("Status", s.Status)("ServiceDetails", s.ServiceDetails);
}
// Nesting follows from the overloads above: the result has the shape {Overall: ..., Threats:
// {Status: ...}, Services: {Status: ..., ServiceDetails: ...}}.
inline void PrintTo(const Endpoint::HealthInfo& h, std::ostream* out) {
  testsupport::printFields (*out)("Overall", h.Overall)("Threats", h.Threats)("Services", h.Services);
}
inline void PrintTo(const Endpoint::OsInfo& o, std::ostream* out) {
  testsupport::printFields (*out)("IsServer", o.IsServer)("Platform", o.Platform)("Name", o.Name)(
      "MajorVersion", o.MajorVersion)("MinorVersion", o.MinorVersion)("Build", o.Build);
}
inline void PrintTo(const Endpoint::Person& p, std::ostream* out) {
  testsupport::printFields (*out)("Name", p.Name)("ViaLogin", p.ViaLogin)("ID", p.ID);
}
// Prints one element of `AssignedProducts`, where a code, version and status belong together.
inline void PrintTo(const Endpoint::Product& p, std::ostream* out) {
  testsupport::printFields (*out)("Code", p.Code)("Version", p.Version)("Status", p.Status);
}
inline void PrintTo(const Endpoint::IsolationInfo& i, std::ostream* out) {
  testsupport::printFields (*out)("Status", i.Status)("AdminIsolated", i.AdminIsolated)("SelfIsolated",
                                                                                        i.SelfIsolated);
}
inline void PrintTo(const Endpoint::Volume& v, std::ostream* out) {
  testsupport::printFields (*out)("VolumeID", v.VolumeID)("Status", v.Status);
}
inline void PrintTo(const Endpoint::EncryptionInfo& e, std::ostream* out) {
  testsupport::printFields (*out)("Volumes", e.Volumes);
}
inline void PrintTo(const Endpoint::LockdownInfo& l, std::ostream* out) {
  testsupport::printFields (*out)("Status", l.Status)("UpdateStatus", l.UpdateStatus);
}

// `Ipv6Addresses` comes last, apart from `Ipv4Addresses`, so look for it at the end of a long
// failure message.
inline void PrintTo(const Endpoint& e, std::ostream* out) {
  testsupport::printFields (*out)("ID", e.ID)("Type", e.Type)("Tenant", e.Tenant)("Hostname", e.Hostname)(
      "Health", e.Health)("Os", e.Os)("Ipv4Addresses", e.Ipv4Addresses)("MacAddresses", e.MacAddresses)(
      "AssociatedPerson", e.AssociatedPerson)("TamperProtectionEnabled", e.TamperProtectionEnabled)(
      "AssignedProducts", e.AssignedProducts)("LastSeenAt", e.LastSeenAt)("Isolation", e.Isolation)(
      "Encryption", e.Encryption)("Lockdown", e.Lockdown)("Ipv6Addresses", e.Ipv6Addresses);
}

inline void PrintTo(const Alert::AgentRef& a, std::ostream* out) {
  testsupport::printFields (*out)("ID", a.ID)("Type", a.Type)("Name", a.Name);
}
inline void PrintTo(const Alert::PersonRef& p, std::ostream* out) {
  testsupport::printFields (*out)("ID", p.ID)("Name", p.Name);
}
inline void PrintTo(const Alert::TenantRef& t, std::ostream* out) {
  testsupport::printFields (*out)("ID", t.ID)("Name", t.Name);
}

// As with the other overloads taking a const reference, printing leaves the record unchanged, so
// both sides of a failed comparison can be shown as they were compared.
inline void PrintTo(const Alert& a, std::ostream* out) {
  testsupport::printFields (*out)("ID", a.ID)("AllowedActions", a.AllowedActions)("Category", a.Category)(
      "Description", a.Description)("GroupKey", a.GroupKey)("ManagedAgent", a.ManagedAgent)(
      "Person", a.Person)("Product", a.Product)("RaisedAt", a.RaisedAt)("Severity", a.Severity)(
      "Tenant", a.Tenant)("Type", a.Type);
}

}  // namespace sophos
