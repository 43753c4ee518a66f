// The status page's rules and its two forms: the states and their order, the filters and the
// query, the JSON shape, and texts from outside that must stay text whatever bytes they hold.
#include <gtest/gtest.h>

#include <simdjson.h>

#include <string>
#include <vector>

#include "internal/rows.hpp"
#include "status/render.hpp"
#include "status_builders.hpp"
#include "text/utf8.hpp"

namespace status {
namespace {

using namespace statustest;

// Feeds hand-made snapshots and queries to the status module and checks states, row order, filters
// and both output forms. JSON is parsed again, so values are compared and not their spelling,
// while the page is searched for exact pieces of markup. idsOf() reduces a JSON answer to its
// tenant IDs in output order, which serves the tests of sorting and of filtering; it copies them
// because the parser that owns the text ends with the call. Times are set relative to the fixed
// kTaken, so ages and timestamps are the same on each run.
std::vector<std::string> idsOf(const std::string& json) {
  simdjson::dom::parser parser;
  // Converting the parse result straight to an element throws on invalid JSON, which fails the
  // calling test. simdjson's DOM keeps its own copy of the strings, so the padded input may be a
  // temporary, but the parser must outlive root.
  simdjson::dom::element root = parser.parse(simdjson::padded_string(json));
  std::vector<std::string> ids;
  for (simdjson::dom::element tenant : root["tenants"].get_array()) {
    ids.emplace_back(std::string_view(tenant["id"].get_string()));
  }
  return ids;
}

TEST(StatusState, OneWordFromTheListingsLastAttempts) {
  // Together the cases fix an order of precedence: failing over refused, refused over pending,
  // pending over ok. The refused alert listing has an empty error text, so it is the forbidden
  // flag that makes it refused, not the text "403".
  const struct {
    const char* what;
    std::vector<Listing> listings;
    TenantState state;
  } cases[] = {
      {"every listing stored", {stored("firewalls", 1s), stored("endpoints", 1s)}, TenantState::ok},
      {"nothing ended yet", {untried("firewalls"), untried("endpoints")}, TenantState::pending},
      {"one stored, one still running",
       {stored("firewalls", 1s), untried("endpoints")},
       TenantState::pending},
      {"a 403", {failed("firewalls", 1s, "403", true), stored("endpoints", 1s)}, TenantState::refused},
      {"a 403 while the other is not tried yet",
       {failed("firewalls", 1s, "403", true), untried("endpoints")},
       TenantState::refused},
      {"another failure", {stored("firewalls", 1s), failed("endpoints", 1s, "502")}, TenantState::failing},
      {"a failure beats a 403",
       {failed("firewalls", 1s, "403", true), failed("endpoints", 1s, "cut short")},
       TenantState::failing},
      {"a failure beats a pending listing",
       {untried("firewalls"), failed("endpoints", 1s, "502")},
       TenantState::failing},
      {"an alert listing refused",
       {stored("firewalls", 1s), stored("endpoints", 1s), failed("alerts", 1s, "", true)},
       TenantState::refused},
      {"a stored listing after a failure",
       {stored("firewalls", 1s), stored("endpoints", 1s)},
       TenantState::ok},
  };
  // Compares the names, so that a mismatch prints the state's word.
  for (const auto& c : cases) EXPECT_EQ(stateName(stateOf(c.listings)), stateName(c.state)) << c.what;
  // A listing stored again after a failure is up again: its old failure does not count.
  Listing recovered = stored("endpoints", 1s);
  // The old failure lies 59 seconds before the success at kTaken - 1s. Its time and text both stay
  // in the listing, and the state must be ok all the same.
  recovered.lastFailure = kTaken - 60s;
  recovered.error = "earlier";
  EXPECT_EQ(stateOf({stored("firewalls", 1s), recovered}), TenantState::ok);
}

TEST(StatusRows, OrderedByStateThenNameBytesThenId) {
  // The input is out of order on purpose. "zeta" is failing and must come before the refused
  // "alpha", so state outranks name. The two tenants named "beta" are given with t-2 first, so
  // only the ID can put t-1 ahead.
  const Snapshot snapshot = snapshotOf({
      okTenant("t-2", "beta"),
      okTenant("t-1", "beta"),
      okTenant("t-3", "Zulu"),  // upper case sorts before lower case, by bytes
      tenant("t-4", "zeta", {failed("firewalls", 5s, "502"), stored("endpoints", 5s)}),
      tenant("t-5", "alpha", {failed("firewalls", 5s, "403", true), stored("endpoints", 5s)}),
      tenant("t-6", "alpha", {untried("firewalls"), untried("endpoints")}),
  });
  EXPECT_EQ(idsOf(renderJson(snapshot, {})),
            (std::vector<std::string>{"t-4", "t-5", "t-6", "t-3", "t-1", "t-2"}));
  const Rows rows = orderedRows(snapshot);
  // One tenant in each of the first three states and three in the last, ok: six in all.
  EXPECT_EQ(rows.byState, (std::array<std::size_t, 4>{1, 1, 1, 3}));
}

TEST(StatusQuery, ReadsTheFormsFieldsAndRefusesUnknownWords) {
  // In "q=a+b%26c%3D" the fields are split at "&" before they are decoded, or the encoded "&"
  // would end the value early; "+" becomes a space, giving "a b&c=". Of a repeated field the first
  // counts, and a later one is not even checked, so "state=refused&state=bogus" is no error. An
  // empty state and "any" both mean no filter, and unknown fields are ignored.
  const struct {
    const char* raw;
    std::string q;
    std::optional<TenantState> state;
    Format format;
    bool error;
  } cases[] = {
      {"", "", std::nullopt, Format::html, false},
      {"q=acme&state=failing", "acme", TenantState::failing, Format::html, false},
      {"q=a+b%26c%3D&state=any", "a b&c=", std::nullopt, Format::html, false},
      {"state=&format=", "", std::nullopt, Format::html, false},
      {"format=json&state=ok", "", TenantState::ok, Format::json, false},
      {"format=html", "", std::nullopt, Format::html, false},
      {"q=%zz%4", "%zz%4", std::nullopt, Format::html, false},  // not percent-encoding: as it is
      {"q=first&q=second&state=refused&state=bogus", "first", TenantState::refused, Format::html, false},
      {"other=1&q", "", std::nullopt, Format::html, false},
      {"state=Failing", "", std::nullopt, Format::html, true},  // the words are exact
      {"state=bogus", "", std::nullopt, Format::html, true},
      {"state=%3Cscript%3E", "", std::nullopt, Format::html, true},
      {"format=xml", "", std::nullopt, Format::html, true},
      {"format=JSON", "", std::nullopt, Format::html, true},
  };
  for (const auto& c : cases) {
    const ParsedQuery parsed = parseQuery(c.raw);
    EXPECT_EQ(!parsed.error.empty(), c.error) << c.raw;
    // After an error only the error itself is checked; what the other fields then hold is left
    // open.
    if (c.error) continue;
    EXPECT_EQ(parsed.query.q, c.q) << c.raw;
    EXPECT_EQ(parsed.query.state, c.state) << c.raw;
    EXPECT_EQ(parsed.query.format, c.format) << c.raw;
  }
  // The message has no line end here, while the handler's 400 answer is expected to end with one.
  EXPECT_EQ(parseQuery("state=bogus").error, "unknown state: use failing, refused, pending or ok (or any)");
  EXPECT_EQ(parseQuery("format=xml").error, "unknown format: use html or json");
}

TEST(StatusFilters, NarrowTheRowsAndNeverTheSummary) {
  // The last name holds both a two-byte letter and the characters ".*", so one row serves the
  // cases on UTF-8 and on plain-text matching.
  const Snapshot snapshot = snapshotOf({
      okTenant("id-ACME-1", "Acme Ltd"),
      tenant("id-2", "acme-failing", {failed("firewalls", 5s, "502"), stored("endpoints", 5s)}),
      okTenant("id-3", "Other"),
      okTenant("id-4", "Caf\xc3\xa9 .*"),
  });
  // The IDs are listed in page order: the failing id-2 first, then the ok tenants by name, "Acme
  // Ltd", "Caf\xc3\xa9 .*", "Other". Text and state must both match: "acme" with ok drops id-2
  // although its name fits. In the accented case only the "C" changes case; the accented letter
  // has the same bytes on both sides.
  const struct {
    std::string q;
    std::optional<TenantState> state;
    std::vector<std::string> ids;
  } cases[] = {
      {"", std::nullopt, {"id-2", "id-ACME-1", "id-4", "id-3"}},
      {"ACME", std::nullopt, {"id-2", "id-ACME-1"}},  // name or ID, letter case aside
      {"acme-1", std::nullopt, {"id-ACME-1"}},        // a part of the ID
      {"acme", TenantState::ok, {"id-ACME-1"}},
      {"", TenantState::failing, {"id-2"}},
      {"", TenantState::refused, {}},
      {".*", std::nullopt, {"id-4"}},  // the text itself, no pattern
      {"caf\xc3\xa9", std::nullopt, {"id-4"}},
      {"nothing like it", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // The same query goes to renderHtml below although it says json: the function called decides
    // the form, not this field.
    const Query query{c.q, c.state, Format::json};
    const std::string json = renderJson(snapshot, query);
    EXPECT_EQ(idsOf(json), c.ids) << c.q;
    simdjson::dom::parser parser;
    simdjson::dom::element summary = parser.parse(simdjson::padded_string(json))["summary"];
    // Four tenants, one failing and three ok in every case, even where the filter leaves no row.
    EXPECT_EQ(uint64_t(summary["tenants"]), 4u) << c.q;
    EXPECT_EQ(uint64_t(summary["failing"]), 1u) << c.q;
    EXPECT_EQ(uint64_t(summary["ok"]), 3u) << c.q;
    // The page shows the same rows, and the whole summary.
    const std::string page = renderHtml(snapshot, query);
    // The first number follows the filter and the second does not: "acme-1" gives "Showing 1 of 4
    // tenants."
    EXPECT_NE(page.find("Showing " + std::to_string(c.ids.size()) + " of 4 tenants."), std::string::npos)
        << c.q;
    EXPECT_NE(page.find(">1 failing</a>"), std::string::npos) << c.q;
    for (const TenantRow& row : snapshot.tenants) {
      // Goes through all the tenants, so a row wrongly shown fails just as one wrongly left out.
      const bool shown = std::find(c.ids.begin(), c.ids.end(), row.id) != c.ids.end();
      EXPECT_EQ(page.find("<small>" + row.id + "<br>") != std::string::npos, shown) << c.q << " " << row.id;
    }
  }
}

// Every text from outside, in every place it is written, with bytes meant to break out of it.
TEST(StatusEscaping, OutsideTextsStayTextInTheHtmlAndTheJson) {
  // Bytes that are not valid UTF-8 become U+FFFD in both forms, one for each bad byte: the cut
  // "\xe2\x82" gives two. NUL and ESC are replaced in the page only; the JSON brings them back
  // unchanged. Text that looks escaped already is escaped again, so "&amp;" is shown as written.
  // The string with the NUL needs its length of 11 given, or it would end at "nul ".
  const struct {
    std::string hostile;
    std::string html;  // how the page writes it
    std::string json;  // what the JSON string decodes to
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "<script>alert(1)</script>"},
      {"\"><img src=x onerror=alert(1)>", "&#34;&gt;&lt;img src=x onerror=alert(1)&gt;",
       "\"><img src=x onerror=alert(1)>"},
      {"' onmouseover='alert(1)", "&#39; onmouseover=&#39;alert(1)", "' onmouseover='alert(1)"},
      {"</style><b>x", "&lt;/style&gt;&lt;b&gt;x", "</style><b>x"},
      {"a&amp;b", "a&amp;amp;b", "a&amp;b"},
      {"bad \xff\xfe bytes", "bad \xef\xbf\xbd\xef\xbf\xbd bytes", "bad \xef\xbf\xbd\xef\xbf\xbd bytes"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
      {std::string("nul \0 esc \x1b", 11), "nul \xef\xbf\xbd esc \xef\xbf\xbd",
       std::string("nul \0 esc \x1b", 11)},
      {"line\nbreak \\ \"q\"", "line\nbreak \\ &#34;q&#34;", "line\nbreak \\ \"q\""},
      {"caf\xc3\xa9 \xf0\x9f\x94\xa5", "caf\xc3\xa9 \xf0\x9f\x94\xa5", "caf\xc3\xa9 \xf0\x9f\x94\xa5"},
  };
  for (const auto& c : cases) {
    Snapshot snapshot = snapshotOf({tenant(
        c.hostile, c.hostile, {failed("firewalls", 30s, c.hostile, false), stored("endpoints", 30s)})});
    // tenant() has put the ID into a longer host name. Overwriting it with the bare text lets the
    // JSON check below compare apiHost for equality.
    snapshot.tenants[0].apiHost = c.hostile;
    snapshot.exporter.accountId = c.hostile;
    snapshot.exporter.version = c.hostile;
    snapshot.exporter.revision = c.hostile;
    snapshot.exporter.readiness = c.hostile;
    snapshot.exporter.metricsPath = c.hostile;
    snapshot.exporter.login = {kTaken - 1h, kTaken - 10s, c.hostile};

    // The text is also the filter. It equals the tenant's name, so the row stays in the page and
    // its places are counted.
    const std::string page = renderHtml(snapshot, {c.hostile, std::nullopt, Format::html});
    EXPECT_TRUE(text::isValidUtf8(page)) << c.hostile;
    // In the name, ID, host, error, account, version, revision, readiness, login failure, the
    // metrics link and the filter box: eleven times, escaped, and never as markup.
    std::size_t found = 0;
    // Counts the occurrences in the whole page. The link to the JSON form carries the filter as
    // well, but percent-encoded, so it is not among the eleven.
    for (std::size_t at = page.find(c.html); at != std::string::npos; at = page.find(c.html, at + 1)) ++found;
    EXPECT_EQ(found, 11u) << c.hostile << "\n" << page;
    // The page has no script or image of its own, so the bare start of such a tag is already a
    // failure, whichever field it came from.
    EXPECT_EQ(page.find("<script"), std::string::npos) << c.hostile;
    EXPECT_EQ(page.find("<img"), std::string::npos) << c.hostile;
    // find and rfind agree only if the tag occurs no more than once, so a second one from outside
    // text would show.
    EXPECT_EQ(page.find("</style>"), page.rfind("</style>")) << c.hostile;  // only the page's own

    // Filtered by the same text again, so the tenant is still there to be read as the first row.
    const std::string json = renderJson(snapshot, {c.hostile, std::nullopt, Format::json});
    EXPECT_TRUE(text::isValidUtf8(json)) << c.hostile;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // get() returns an error code instead of throwing, so a failure can print the JSON that did
    // not parse.
    ASSERT_EQ(parser.parse(simdjson::padded_string(json)).get(root), simdjson::SUCCESS) << json;
    simdjson::dom::element row = root["tenants"].at(0);
    for (const char* key : {"id", "name", "apiHost"}) {
      EXPECT_EQ(std::string_view(row[key].get_string()), c.json) << key << " " << c.hostile;
    }
    EXPECT_EQ(std::string_view(row["listings"]["firewalls"]["error"].get_string()), c.json);
    EXPECT_EQ(std::string_view(root["exporter"]["accountId"].get_string()), c.json);
    EXPECT_EQ(std::string_view(root["exporter"]["login"]["failure"].get_string()), c.json);
  }
}

TEST(StatusJson, ShapeTimesAndCutErrors) {
  Snapshot snapshot = snapshotOf({
      tenant("t-1", "Acme",
             {failed("firewalls", 90s, std::string(150, 'x') + std::string(100, 'y')),
              stored("endpoints", 4min, 12), untried("alerts")}),
  });
  // The first count is good and the last unknown. The four add up to 12, the same as the total set
  // in snapshot.endpoints below.
  snapshot.tenants[0].endpoints = {7, 2, 1, 2};
  snapshot.tenants[0].firewalls = 3;
  snapshot.tenants[0].firewallsConnected = 2;
  snapshot.tenants[0].openAlerts = 5;
  snapshot.exporter.shard = 1;
  snapshot.exporter.totalShards = 3;
  // With kTaken at 09:12:05, two hours back gives 07:12:05, the startTime expected below. The
  // other times follow in the same way: 30 seconds back is 09:11:35, ten minutes back is 09:02:05.
  snapshot.exporter.startTime = kTaken - 2h;
  snapshot.exporter.lastSweepEnd = kTaken - 30s;
  snapshot.exporter.lastSweepSeconds = 1.5;
  snapshot.exporter.sweeps = 7;
  snapshot.exporter.extraFamilies = {"posture", "alerts"};
  snapshot.exporter.login.lastSuccess = kTaken - 10min;
  snapshot.endpoints = 12;
  snapshot.firewalls = 3;

  const std::string json = renderJson(snapshot, {});
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(simdjson::padded_string(json)).get(root), simdjson::SUCCESS) << json;
  simdjson::dom::element exporter = root["exporter"];
  // These conversions throw if the key is missing or the value has another type, so a number
  // written as a string fails the test too.
  EXPECT_EQ(std::string_view(exporter["version"]), "1.2.3");
  EXPECT_EQ(std::string_view(exporter["revision"]), "abc");
  EXPECT_EQ(std::string_view(exporter["accountKind"]), "partner");
  EXPECT_EQ(std::string_view(exporter["accountId"]), "p-1");
  EXPECT_EQ(uint64_t(exporter["shard"]), 1u);
  EXPECT_EQ(uint64_t(exporter["totalShards"]), 3u);
  EXPECT_EQ(std::string_view(exporter["startTime"]), "2026-12-18T07:12:05Z");
  EXPECT_TRUE(bool(exporter["ready"]));
  EXPECT_EQ(std::string_view(exporter["readiness"]), snapshot.exporter.readiness);
  EXPECT_EQ(std::string_view(exporter["lastSweepEnd"]), "2026-12-18T09:11:35Z");
  EXPECT_EQ(double(exporter["lastSweepSeconds"]), 1.5);
  EXPECT_EQ(uint64_t(exporter["sweeps"]), 7u);
  EXPECT_EQ(std::string_view(exporter["failureMode"]), "continue");
  EXPECT_EQ(exporter["extraMetrics"].get_array().size(), 2u);
  EXPECT_EQ(std::string_view(exporter["login"]["lastSuccess"]), "2026-12-18T09:02:05Z");
  // This login has never failed, so both failure fields must be there and null, not left out or
  // empty.
  EXPECT_TRUE(exporter["login"]["failingSince"].is_null());
  EXPECT_TRUE(exporter["login"]["failure"].is_null());

  simdjson::dom::element summary = root["summary"];
  EXPECT_EQ(uint64_t(summary["tenants"]), 1u);
  EXPECT_EQ(uint64_t(summary["failing"]), 1u);
  EXPECT_EQ(uint64_t(summary["refused"]), 0u);
  EXPECT_EQ(uint64_t(summary["pending"]), 0u);
  EXPECT_EQ(uint64_t(summary["ok"]), 0u);
  EXPECT_EQ(uint64_t(summary["endpoints"]), 12u);
  EXPECT_EQ(uint64_t(summary["firewalls"]), 3u);

  simdjson::dom::element row = root["tenants"].at(0);
  EXPECT_EQ(std::string_view(row["state"]), "failing");
  EXPECT_EQ(std::string_view(row["apiHost"]), "https://api-t-1.example");
  simdjson::dom::element firewalls = row["listings"]["firewalls"];
  // "up" has three values: false after a failure, true once stored, and null for the alert listing
  // that was never tried.
  EXPECT_FALSE(bool(firewalls["up"]));
  EXPECT_TRUE(firewalls["lastSuccess"].is_null());
  EXPECT_EQ(std::string_view(firewalls["lastFailure"]), "2026-12-18T09:10:35Z");
  // Cut after 200 characters: all 150 'x', then 50 of the 'y', then an ellipsis, which is three
  // bytes in UTF-8.
  EXPECT_EQ(std::string_view(firewalls["error"]),
            std::string(150, 'x') + std::string(50, 'y') + "\xe2\x80\xa6");
  simdjson::dom::element endpoints = row["listings"]["endpoints"];
  EXPECT_TRUE(bool(endpoints["up"]));
  EXPECT_EQ(std::string_view(endpoints["lastSuccess"]), "2026-12-18T09:08:05Z");
  EXPECT_TRUE(endpoints["error"].is_null());
  EXPECT_EQ(uint64_t(endpoints["records"]), 12u);
  EXPECT_TRUE(row["listings"]["alerts"]["up"].is_null());
  EXPECT_EQ(uint64_t(row["endpoints"]["good"]), 7u);
  EXPECT_EQ(uint64_t(row["endpoints"]["unknown"]), 2u);
  // The firewall counts are written although the last firewall listing failed; a failure does not
  // blank them.
  EXPECT_EQ(uint64_t(row["firewalls"]["connected"]), 2u);
  EXPECT_EQ(uint64_t(row["firewalls"]["total"]), 3u);
  EXPECT_EQ(uint64_t(row["openAlerts"]), 5u);

  // Before the first sweep and the first login: nulls, not zero times.
  Snapshot early = snapshotOf({});
  // With the account kind empty the JSON must still parse; how the field is written is not
  // checked.
  early.exporter.accountKind.clear();
  // Parsing again with the same parser ends the elements taken from the earlier document, so
  // exporter, summary and row must not be read after this.
  ASSERT_EQ(parser.parse(simdjson::padded_string(renderJson(early, {}))).get(root), simdjson::SUCCESS);
  EXPECT_TRUE(root["exporter"]["lastSweepEnd"].is_null());
  EXPECT_TRUE(root["exporter"]["startTime"].is_null());
  EXPECT_EQ(root["tenants"].get_array().size(), 0u);
}

TEST(StatusHtml, AgesWithTheExactTimeOnHoverAndTheShardOnlyWhenSplit) {
  // The ages sit near the changes of unit: 119 s is still in seconds, 119 min in minutes and 47 h
  // in hours, while 72 h is divided by 24 to give 3 d. A negative age is a time after the
  // snapshot, and reads "just now" instead of a negative number.
  const struct {
    std::chrono::seconds age;
    const char* text;
  } ages[] = {{0s, "just now"},    {4s, "just now"},        {42s, "42 s ago"}, {119s, "119 s ago"},
              {4min, "4 min ago"}, {119min, "119 min ago"}, {3h, "3 h ago"},   {47h, "47 h ago"},
              {72h, "3 d ago"},    {-30s, "just now"}};
  for (const auto& a : ages) {
    std::string out;
    appendAge(out, kTaken, kTaken - a.age);
    EXPECT_EQ(out, a.text) << a.age.count();
  }
  Snapshot snapshot =
      snapshotOf({tenant("t-1", "Acme", {stored("firewalls", 4min, 3), stored("endpoints", 4min)})});
  std::string page = renderHtml(snapshot, {});
  // Stored four minutes before 09:12:05, hence 09:08:05. The exact time stands in both attributes,
  // and only the age is visible text.
  EXPECT_NE(
      page.find("<time datetime=\"2026-12-18T09:08:05Z\" title=\"2026-12-18T09:08:05Z\">4 min ago</time>"),
      std::string::npos)
      << page;
  // The builder sets no shard, and the page then leaves the entry out altogether.
  EXPECT_EQ(page.find("<dt>Shard"), std::string::npos);
  // The link to the JSON form keeps the page's filters, encoded for a URL, then for HTML.
  EXPECT_NE(page.find("<a href=\"?format=json\">JSON</a>"), std::string::npos);
  // The "&" inside the text turns into %26, so HTML escaping changes only the "&" between the
  // fields. The accented letter is encoded byte by byte as %C3%A9. The link asks for json although
  // this query says html.
  const std::string filtered = renderHtml(snapshot, {"a b&\"<\xc3\xa9", TenantState::failing, Format::html});
  EXPECT_NE(filtered.find("<a href=\"?q=a%20b%26%22%3C%C3%A9&amp;state=failing&amp;format=json\">JSON</a>"),
            std::string::npos);
  snapshot.exporter.shard = 2;
  snapshot.exporter.totalShards = 4;
  page = renderHtml(snapshot, {});
  // Shard 2 is shown as 2: the number is written as it is set, without adding one.
  EXPECT_NE(page.find("<dt>Shard<dd>2 of 4"), std::string::npos);
}

}  // namespace
}  // namespace status
