// The page for people: the exporter's state at the top, the summary, a form that filters the
// rows without any script, and the table of tenants. It is whole in itself: no script, and
// nothing fetched (its only styles are its own, inline).
#include <cstdio>

#include "internal/rows.hpp"
#include "status/render.hpp"
#include "text/html.hpp"

namespace status {
namespace {

// Columns, in order: on a narrow screen each cell is labelled with its column's name.
constexpr const char* kColumns[] = {
    "Tenant",         "State",           "Firewalls listing",   "Endpoints listing",
    "Alerts listing", "Endpoint health", "Firewalls connected", "Open alerts"};

// One rule per line. On a narrow screen the table becomes one card per tenant, each cell
// labelled with its column; printed, the form and the links go.
constexpr std::string_view kStyle =
    "body{font:15px/1.4 system-ui,sans-serif;margin:1rem;color:#1b1b1b;background:#fff}"
    "h1{font-size:1.4rem;margin:0 0 .3rem}"
    "small{color:#555}"
    "a{color:#0645ad}"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:.15rem 1rem;margin:.6rem 0}"
    "dt{font-weight:600}"
    "dd{margin:0;min-width:0;overflow-wrap:anywhere}"
    ".sum{margin:.6rem 0;display:flex;flex-wrap:wrap;gap:.4rem}"
    ".sum a,.sum span{padding:.15rem .5rem;border-radius:.3rem;text-decoration:none;color:inherit}"
    ".sum .all,.sum span{background:#eee}"
    ".sum .z{opacity:.6}"
    "form{margin:.6rem 0;display:flex;flex-wrap:wrap;gap:.5rem;align-items:end}"
    "input,select,button{font:inherit;padding:.2rem .4rem}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;vertical-align:top;padding:.3rem .4rem;border-bottom:1px solid #ddd}"
    "th{background:#f3f3f3;position:sticky;top:0}"
    "td:first-child{min-width:11rem}"
    ".b{display:inline-block;padding:0 .4rem;border-radius:.3rem;font-weight:600}"
    ".failing{background:#fbd5d5;color:#8b0000}"
    ".refused{background:#fde2c2;color:#7a3e00}"
    ".pending{background:#e4e4e4;color:#333}"
    ".ok{background:#d3f0d8;color:#145a22}"
    ".e{color:#8b0000}"
    ".w{overflow-wrap:anywhere}"
    "@media(max-width:760px){"
    "thead{display:none}"
    "table,tbody,tr,td{display:block}"
    "tr{border:1px solid #ccc;border-radius:.4rem;margin:.5rem 0;padding:.2rem}"
    "td{border:0;padding:.15rem .3rem}"
    "td::before{display:block;font-size:.8rem;color:#555}"
    "td:nth-child(3)::before{content:'Firewalls listing'}"
    "td:nth-child(4)::before{content:'Endpoints listing'}"
    "td:nth-child(5)::before{content:'Alerts listing'}"
    "td:nth-child(6)::before{content:'Endpoint health (good \\B7  bad \\B7  suspicious \\B7  unknown)'}"
    "td:nth-child(7)::before{content:'Firewalls connected'}"
    "td:nth-child(8)::before{content:'Open alerts'}"
    "}"
    "@media print{"
    "form,.links{display:none}"
    "body{margin:0;font-size:10pt}"
    "th{position:static}"
    "tr{break-inside:avoid}"
    "a{color:inherit;text-decoration:none}"
    "}";

// Appends to a string owned by the caller, which must outlive the page. The << operators add
// markup unchanged, while text() escapes, so free text from the snapshot or the query has to go
// through text() or the browser would read it as HTML.
class Page {
 public:
  explicit Page(std::string& out, Time taken) : out_(out), taken_(taken) {}

  Page& operator<<(std::string_view markup) {
    out_ += markup;
    return *this;
  }
  // An int also converts to char and picks this overload: page << 65 appends "A", not "65". Counts
  // therefore go through std::to_string or number().
  Page& operator<<(char markup) {
    out_ += markup;
    return *this;
  }
  // Text from outside: escaped.
  Page& text(std::string_view value) {
    text::appendHtml(out_, value);
    return *this;
  }
  Page& number(std::uint64_t value) {
    out_ += std::to_string(value);
    return *this;
  }
  // "4 min ago", with the exact time in UTC on hover.
  Page& when(Time at) {
    out_ += "<time datetime=\"";
    appendRfc3339(out_, at);
    out_ += "\" title=\"";
    appendRfc3339(out_, at);
    out_ += "\">";
    // The age is taken against the snapshot's time, not the moment of writing, so the ages on one
    // page share one reference point.
    appendAge(out_, taken_, at);
    out_ += "</time>";
    return *this;
  }

 private:
  std::string& out_;
  Time taken_;
};

// The JSON form of the rows shown: the page's own filters, percent-encoded, then format=json.
std::string jsonLink(const Query& query) {
  // The link goes into an HTML attribute, so its separators are already written as &amp; and the
  // caller adds it with <<, as text() would escape them again. A filter of "a b&c" with no state
  // gives ?q=a%20b%26c&amp;format=json.
  std::string link = "?";
  if (!query.q.empty()) {
    link += "q=";
    for (const char c : query.q) {
      // Unsigned, because a char above 127 may be negative and would give a negative index into
      // kHex. Byte 0xC3 splits into 12 and 3 and becomes %C3.
      const auto byte = static_cast<unsigned char>(c);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        link += c;
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        link += '%';
        link += kHex[byte >> 4];
        link += kHex[byte & 15];
      }
    }
    link += "&amp;";
  }
  if (query.state) {
    link += "state=";
    link += stateName(*query.state);
    link += "&amp;";
  }
  // This part is always present and comes last, so each earlier part can end in a separator
  // without leaving one dangling.
  return link + "format=json";
}

// A link to the page's rows of one state, coloured as the state (faded when none is in it).
void stateLink(Page& page, std::string_view state, std::size_t count) {
  // The state name is CSS class, query value and label at once and is not escaped, so it must be a
  // plain word that matches a class in kStyle.
  page << "<a class=\"" << state << (count == 0 ? " z" : "") << "\" href=\"?state=" << state << "\">"
       << std::to_string(count) << ' ' << state << "</a>";
}

// Closing dt and dd tags are left out because HTML ends them at the next dt or dd. A single shard
// or a missing start time drops its entry, while login and sweep say in words that nothing has
// happened yet.
void writeFacts(Page& page, const Snapshot& snapshot) {
  const Exporter& exporter = snapshot.exporter;
  page << "<dl><dt>Version<dd>";
  page.text(exporter.version) << " <small>(revision ";
  page.text(exporter.revision) << ")</small><dt>Account<dd>";
  if (exporter.accountKind.empty()) {
    page << "not known before the first login";
  } else {
    page.text(exporter.accountKind) << " <span class=w>";
    page.text(exporter.accountId) << "</span>";
  }
  if (exporter.totalShards > 1) {
    page << "<dt>Shard<dd>" << std::to_string(exporter.shard) << " of "
         << std::to_string(exporter.totalShards) << " <small>(SHARD of TOTAL_SHARDS)</small>";
  }
  if (exporter.startTime) {
    page << "<dt>Started<dd>";
    page.when(*exporter.startTime);
  }
  page << "<dt>Login<dd>";
  if (exporter.login.lastSuccess) {
    page << "last succeeded ";
    page.when(*exporter.login.lastSuccess);
  } else {
    page << "none has succeeded yet";
  }
  // Independent of the last success, so a login that worked earlier and fails now shows both
  // times.
  if (exporter.login.failingSince) {
    page << "; <span class=e>failing since ";
    page.when(*exporter.login.failingSince) << ": <span class=w>";
    page.text(shownError(exporter.login.failure)) << "</span></span>";
  }
  page << "<dt>Readiness<dd><span class=\"b " << (exporter.ready ? "ok" : "pending") << "\">"
       << (exporter.ready ? "ready" : "not ready") << "</span> ";
  page.text(exporter.readiness) << "<dt>Last sweep<dd>";
  if (exporter.lastSweepEnd) {
    // One decimal is kept, so 12.34 seconds reads "12.3 s"; snprintf cuts a longer text at the
    // buffer's size.
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", exporter.lastSweepSeconds);
    page << "ended ";
    page.when(*exporter.lastSweepEnd) << ", took " << took << "; " << std::to_string(exporter.sweeps)
                                      << (exporter.sweeps == 1 ? " sweep" : " sweeps") << " so far";
  } else {
    page << "none has ended yet";
  }
  page << "<dt>On API failure<dd>";
  page.text(exporter.failureMode) << "<dt>Extra metrics<dd>";
  if (exporter.extraFamilies.empty()) page << "none";
  for (std::size_t i = 0; i < exporter.extraFamilies.size(); ++i) {
    if (i > 0) page << ", ";
    page.text(exporter.extraFamilies[i]);
  }
  page << "</dl>";
}

// The counts cover all rows, not the filtered ones, so they stay the same whatever filter is set.
void writeSummary(Page& page, const Snapshot& snapshot, const Rows& rows) {
  page << "<p class=sum><a class=all href=\"?\">" << std::to_string(rows.all.size())
       << (rows.all.size() == 1 ? " tenant" : " tenants") << "</a>";
  for (std::size_t i = 0; i < kStates.size(); ++i) {
    // byState is read with the index of kStates, so both must keep the same order or a count would
    // appear under another state's name.
    stateLink(page, stateName(kStates[i]), rows.byState[i]);
  }
  page << "<span>" << std::to_string(snapshot.endpoints) << " endpoints</span><span>"
       << std::to_string(snapshot.firewalls) << " firewalls stored</span></p>";
}

// Writes the current filter back into the fields, so that submitting again starts from it instead
// of from an empty form.
void writeForm(Page& page, const Query& query) {
  page << "<form method=get><label>Tenant name or ID<br><input name=q type=search value=\"";
  page.text(query.q) << "\"></label><label>State<br><select name=state>";
  page << "<option value=any" << (query.state ? "" : " selected") << ">any</option>";
  for (TenantState state : kStates) {
    // These options carry no value attribute, so the browser sends their text, which gives the
    // same state names that stateLink and jsonLink put in their links.
    page << "<option" << (query.state == state ? " selected" : "") << '>' << stateName(state) << "</option>";
  }
  page << "</select></label><button>Filter</button><a href=\"?\">Clear</a></form>";
}

void writeListing(Page& page, const Listing& listing) {
  page << "<td>";
  // Success and failure are printed independently, so one cell can show the last stored records
  // and, below them, why a later attempt failed.
  if (listing.lastSuccess) {
    page.when(*listing.lastSuccess) << "<small> &middot; " << std::to_string(listing.records)
                                    << (listing.records == 1 ? " record" : " records") << "</small>";
  } else {
    page << (listing.up ? "never stored" : "not tried yet");
  }
  if (listing.lastFailure && !listing.error.empty()) {
    // The last failure: the reason the listing is down, or an earlier one when it is up again.
    const char* what = listing.up == true ? "last failed" : (listing.forbidden ? "refused" : "failed");
    page << "<br><small class=e>" << what << ' ';
    page.when(*listing.lastFailure) << ": <span class=w>";
    page.text(shownError(listing.error)) << "</span></small>";
  }
}

// Writes eight cells in the order of kColumns. The narrow-screen labels in kStyle go by cell
// number, so adding or moving a cell means changing all three places together.
void writeRow(Page& page, const Row& row, bool alerts) {
  const TenantRow& tenant = *row.tenant;
  page << "<tr><td class=w><b>";
  page.text(tenant.name) << "</b><br><small>";
  page.text(tenant.id) << "<br>";
  page.text(tenant.apiHost) << "</small><td><span class=\"b " << stateName(row.state) << "\">"
                            << stateName(row.state) << "</span>";
  // This list, not the order of tenant.listings, decides the columns. The search does not stop at
  // a match, so the last of two listings with the same name is shown.
  for (std::string_view name : {"firewalls", "endpoints", "alerts"}) {
    const Listing* found = nullptr;
    for (const Listing& listing : tenant.listings) {
      if (listing.name == name) found = &listing;
    }
    if (found) {
      writeListing(page, *found);
    } else {
      // The cell is written even when it is empty, otherwise the later ones would shift left under
      // the wrong headings.
      page << "<td>" << (name == "alerts" && !alerts ? "off" : "");
    }
  }
  page << "<td>" << std::to_string(tenant.endpoints.good) << " &middot; "
       << std::to_string(tenant.endpoints.bad) << " &middot; " << std::to_string(tenant.endpoints.suspicious)
       << " &middot; " << std::to_string(tenant.endpoints.unknown) << "<td>"
       << std::to_string(tenant.firewallsConnected) << " of " << std::to_string(tenant.firewalls) << "<td>";
  // A known count of zero prints 0, while an absent count prints "off", so the two stay distinct.
  if (tenant.openAlerts) {
    page.number(*tenant.openAlerts);
  } else {
    page << "off";
  }
  page << "</tr>\n";
}

}  // namespace

std::string renderHtml(const Snapshot& snapshot, const Query& query) {
  const Rows rows = orderedRows(snapshot);
  std::string out;
  // Only an estimate to avoid regrowth: 100 tenants reserve 8192 + 70000 = 78192 bytes, and a
  // longer page still grows.
  out.reserve(8192 + rows.all.size() * 700);
  Page page(out, snapshot.taken);
  page << "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8>"
          "<meta name=viewport content=\"width=device-width,initial-scale=1\">"
          "<meta name=referrer content=no-referrer><title>estate-exporter status</title><style>"
       << kStyle << "</style></head><body><h1>estate-exporter status</h1><p class=links><a href=\"";
  page.text(snapshot.exporter.metricsPath)
      << "\">Metrics page</a> &middot; <a href=\"/-/ready\">/-/ready</a> "
         "&middot; <a href=\"/-/healthy\">/-/healthy</a> &middot; <a href=\""
      << jsonLink(query) << "\">JSON</a> &middot; taken ";
  page.when(snapshot.taken);
  page << "</p>";
  writeFacts(page, snapshot);
  writeSummary(page, snapshot, rows);
  writeForm(page, query);
  std::size_t shown = 0;
  // The count stands above the table, so the rows are matched once here and again when written.
  // Both passes must use the same test, or the number would differ from the rows shown.
  for (const Row& row : rows.all) shown += matches(row, query) ? 1 : 0;
  page << "<p>Showing " << std::to_string(shown) << " of " << std::to_string(rows.all.size())
       << " tenants.</p>\n<table><thead><tr>";
  for (const char* column : kColumns) {
    page << "<th>" << column;
    if (std::string_view(column) == "Endpoint health")
      page << " <small>(good &middot; bad &middot; suspicious &middot; unknown)</small>";
  }
  page << "</tr></thead><tbody>\n";
  bool alerts = false;
  // One "alerts" entry anywhere in the list is enough. writeRow uses the flag only for a tenant
  // without an alerts listing, to choose between "off" and a blank cell.
  for (const std::string& family : snapshot.exporter.extraFamilies) alerts = alerts || family == "alerts";
  for (const Row& row : rows.all) {
    if (matches(row, query)) writeRow(page, row, alerts);
  }
  page << "</tbody></table></body></html>\n";
  return out;
}

}  // namespace status
