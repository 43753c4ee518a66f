// The JSON form: the same content as the page, for scripts. Every text is a JSON string whatever
// bytes it holds; every time is RFC 3339 in UTC, or null.
#include <charconv>
#include <optional>

#include "internal/rows.hpp"
#include "status/render.hpp"
#include "text/escape.hpp"

namespace status {
namespace {

// Appends straight to the caller's string, which must outlive it. One flag, first_, says whether
// the next item goes without a comma; no stack of levels is needed, because a container just
// closed counts as an item of the one around it. Nothing checks the nesting: callers pair each
// open with its close and follow each key with one value.
class Json {
 public:
  explicit Json(std::string& out) : out_(out) {}

  // The name goes out unescaped, so it must hold no quote, backslash or control byte.
  void key(std::string_view name) {
    comma();
    out_ += '"';
    out_ += name;
    out_ += "\":";
    first_ = true;  // the value follows without a comma
  }
  void text(std::string_view value) {
    comma();
    text::appendQuoted(out_, value, text::kJsonString);
  }
  void number(std::uint64_t value) {
    comma();
    out_ += std::to_string(value);
  }
  // The shortest digits that read back as the same double, whatever the locale: 0.1 gives 0.1. No
  // terminating zero is written, so result.ptr marks the end.
  void number(double value) {
    comma();
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
  }
  void flag(bool value) {
    comma();
    out_ += value ? "true" : "false";
  }
  void null() {
    comma();
    out_ += "null";
  }
  void time(const std::optional<Time>& at) {
    // Returns before comma(), since null() calls it too: a second call would write a stray comma.
    if (!at) return null();
    comma();
    out_ += '"';
    appendRfc3339(out_, *at);
    out_ += '"';
  }
  void open(char bracket) {
    comma();
    out_ += bracket;
    first_ = true;
  }
  // Writes no comma, so an empty list comes out as []. With first_ cleared, the next sibling
  // starts with a comma.
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }

 private:
  // Runs before each key, value and opening bracket: key a, number 1, key b, number 2 give
  // "a":1,"b":2, as key() sets first_ again for its value.
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string& out_;
  bool first_ = true;
};

void writeExporter(Json& json, const Snapshot& snapshot) {
  const Exporter& exporter = snapshot.exporter;
  json.key("exporter");
  json.open('{');
  json.key("version");
  json.text(exporter.version);
  json.key("revision");
  json.text(exporter.revision);
  json.key("accountKind");
  json.text(exporter.accountKind);
  json.key("accountId");
  json.text(exporter.accountId);
  json.key("shard");
  // Widened by hand: a plain unsigned converts equally well to the std::uint64_t and double
  // overloads, so the call would be ambiguous.
  json.number(std::uint64_t{exporter.shard});
  json.key("totalShards");
  json.number(std::uint64_t{exporter.totalShards});
  json.key("startTime");
  json.time(exporter.startTime);
  json.key("ready");
  json.flag(exporter.ready);
  json.key("readiness");
  json.text(exporter.readiness);
  json.key("lastSweepEnd");
  json.time(exporter.lastSweepEnd);
  json.key("lastSweepSeconds");
  json.number(exporter.lastSweepSeconds);
  json.key("sweeps");
  json.number(exporter.sweeps);
  json.key("failureMode");
  json.text(exporter.failureMode);
  json.key("extraMetrics");
  json.open('[');
  for (const std::string& family : exporter.extraFamilies) json.text(family);
  json.close(']');
  json.key("login");
  json.open('{');
  json.key("lastSuccess");
  json.time(exporter.login.lastSuccess);
  json.key("failingSince");
  json.time(exporter.login.failingSince);
  json.key("failure");
  // failingSince decides, not the text: while it is unset the failure is null, whatever the string
  // holds.
  if (exporter.login.failingSince) {
    json.text(shownError(exporter.login.failure));
  } else {
    json.null();
  }
  json.close('}');
  json.close('}');
}

void writeSummary(Json& json, const Snapshot& snapshot, const Rows& rows) {
  json.key("summary");
  json.open('{');
  json.key("tenants");
  json.number(std::uint64_t{rows.all.size()});
  // byState is counted in the order of kStates, so one index serves both; a state without tenants
  // is still written, as 0.
  for (std::size_t i = 0; i < kStates.size(); ++i) {
    json.key(stateName(kStates[i]));
    json.number(std::uint64_t{rows.byState[i]});
  }
  json.key("endpoints");
  json.number(snapshot.endpoints);
  json.key("firewalls");
  json.number(snapshot.firewalls);
  json.close('}');
}

void writeListing(Json& json, const Listing& listing) {
  // The listing's name becomes the key, so names must differ within one tenant.
  json.key(listing.name);
  json.open('{');
  json.key("up");
  // Null until an attempt has ended, which a reader can tell from false, a failed attempt.
  if (listing.up) {
    json.flag(*listing.up);
  } else {
    json.null();
  }
  json.key("lastSuccess");
  json.time(listing.lastSuccess);
  json.key("lastFailure");
  json.time(listing.lastFailure);
  json.key("error");
  if (listing.error.empty()) {
    json.null();
  } else {
    json.text(shownError(listing.error));
  }
  json.key("records");
  json.number(listing.records);
  json.close('}');
}

void writeTenant(Json& json, const Row& row) {
  const TenantRow& tenant = *row.tenant;
  json.open('{');
  json.key("id");
  json.text(tenant.id);
  json.key("name");
  json.text(tenant.name);
  json.key("apiHost");
  json.text(tenant.apiHost);
  json.key("state");
  json.text(stateName(row.state));
  json.key("listings");
  json.open('{');
  for (const Listing& listing : tenant.listings) writeListing(json, listing);
  json.close('}');
  json.key("endpoints");
  json.open('{');
  json.key("good");
  json.number(tenant.endpoints.good);
  json.key("bad");
  json.number(tenant.endpoints.bad);
  json.key("suspicious");
  json.number(tenant.endpoints.suspicious);
  json.key("unknown");
  json.number(tenant.endpoints.unknown);
  json.close('}');
  json.key("firewalls");
  json.open('{');
  json.key("connected");
  json.number(tenant.firewallsConnected);
  json.key("total");
  json.number(tenant.firewalls);
  json.close('}');
  // Without a count the key is left out altogether, not set to null.
  if (tenant.openAlerts) {
    json.key("openAlerts");
    json.number(*tenant.openAlerts);
  }
  json.close('}');
}

}  // namespace

std::string renderJson(const Snapshot& snapshot, const Query& query) {
  // The rows point into the snapshot's tenants, so the snapshot must stay unchanged until the text
  // is written.
  const Rows rows = orderedRows(snapshot);
  std::string out;
  // A first guess to spare regrowth, not a limit: 100 tenants reserve 1024 + 64000 = 65024 bytes,
  // counted before the filter.
  out.reserve(1024 + rows.all.size() * 640);
  Json json(out);
  json.open('{');
  writeExporter(json, snapshot);
  writeSummary(json, snapshot, rows);
  json.key("tenants");
  json.open('[');
  for (const Row& row : rows.all) {
    if (matches(row, query)) writeTenant(json, row);
  }
  json.close(']');
  json.close('}');
  out += '\n';
  return out;
}

}  // namespace status
