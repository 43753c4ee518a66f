/*
 * Checks how a request's Accept and Accept-Encoding headers choose the page's format and
 * compression, and which Content-Type goes with each format. Headers are held as optional strings,
 * since an absent header and an empty one are separate cases, and are handed on as views into the
 * table's rows. Each Accept row runs as a test of its own, while the encoding rows share one test
 * and are told apart by the failure message.
 */
#include "internal/negotiation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/kept_and_fresh.hpp"

namespace metrics {
namespace {

// Owns the header as a string and not as a view, because many rows join theirs from pieces at run
// time and a view of the joined text would dangle.
struct AcceptCase {
  // Ends up as the last part of the test's name, so gtest needs it unique and made of letters,
  // digits and underscores.
  const char* name;
  std::optional<std::string> accept;
  Format expected;
};

class AcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptTest, ChoosesFormat) {
  const AcceptCase& c = GetParam();
  std::optional<std::string_view> accept;
  // Assigned only when the row has a header, so that nullopt arrives as absent. The view points
  // into the parameter, which outlives the call.
  if (c.accept) accept = *c.accept;
  EXPECT_EQ(NegotiateFormat(accept), c.expected) << "Accept: " << c.accept.value_or("(none)");
}

// A std::string, so that + can join literals to either side of it.
const std::string kDelim = testsupport::kDelimitedAccept;

// The highest q wins, a range without q counts as 1, and on a tie the earlier range stays ahead;
// if no range can be served, the answer is Text. In "text/plain;q= 0.9" followed by the delimited
// type at q=0.5, the blank makes the first q count as 0, so 0.5 wins. A q of 0 ranks last but does
// not forbid: alone, it still selects.
INSTANTIATE_TEST_SUITE_P(
    Negotiation, AcceptTest,
    ::testing::Values(
        AcceptCase{"absent", std::nullopt, Format::Text}, AcceptCase{"empty", "", Format::Text},
        AcceptCase{"protobuf_preferred_over_text_and_wildcard",
                   kDelim + ";q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1", Format::ProtoDelimited},
        AcceptCase{"openmetrics_never_chosen",
                   "application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5", Format::Text},
        AcceptCase{"openmetrics_alone_falls_back", "application/openmetrics-text;version=1.0.0",
                   Format::Text},
        AcceptCase{"higher_quality_later_wins", "text/plain;version=0.0.4;q=0.5," + kDelim,
                   Format::ProtoDelimited},
        AcceptCase{"equal_quality_header_order_text_first", "text/plain;version=0.0.4," + kDelim,
                   Format::Text},
        AcceptCase{"equal_quality_header_order_proto_first", kDelim + ",text/plain;version=0.0.4",
                   Format::ProtoDelimited},
        AcceptCase{"text_version_1_falls_back", "text/plain;version=1.0.0", Format::Text},
        AcceptCase{"text_version_1_does_not_beat_protobuf", "text/plain;version=1.0.0," + kDelim,
                   Format::ProtoDelimited},
        AcceptCase{"text_empty_version_selects", "text/plain;version=," + kDelim, Format::Text},
        AcceptCase{"text_no_version_selects", "text/plain," + kDelim, Format::Text},
        AcceptCase{"protobuf_q0_alone_still_selects", kDelim + ";q=0", Format::ProtoDelimited},
        AcceptCase{"unreadable_q_counts_as_zero", "text/plain;q=abc," + kDelim + ";q=0.001",
                   Format::ProtoDelimited},
        AcceptCase{"space_before_q_value_counts_as_zero", "text/plain;q= 0.9," + kDelim + ";q=0.5",
                   Format::ProtoDelimited},
        AcceptCase{"space_after_q_value_counts_as_zero",
                   "text/plain;q=0.9 ;version=0.0.4," + kDelim + ";q=0.5", Format::ProtoDelimited},
        AcceptCase{"spaces_around_q_name_allowed", "text/plain; q =0.1," + kDelim + ";q=0.05", Format::Text},
        AcceptCase{"q_with_plus_sign_and_exponent", "text/plain;q=+5e-1," + kDelim + ";q=0.4", Format::Text},
        AcceptCase{"huge_q_ranks_first", kDelim + ";q=0.5,text/plain;q=1e999", Format::Text},
        AcceptCase{
            "spaces_trimmed_around_type_and_params",
            "  application / vnd.google.protobuf ; proto = io.prometheus.client.MetricFamily ; encoding = "
            "compact-text  ",
            Format::ProtoCompactText},
        AcceptCase{"protobuf_text_encoding",
                   "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
                   Format::ProtoText},
        AcceptCase{"protobuf_unknown_encoding_passed_over",
                   "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json",
                   Format::Text},
        AcceptCase{"protobuf_without_encoding_passed_over",
                   "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily", Format::Text},
        AcceptCase{"protobuf_wrong_message_passed_over",
                   "application/vnd.google.protobuf;proto=io.prometheus.client.Metric;encoding=delimited",
                   Format::Text},
        AcceptCase{
            "quotes_are_not_removed",
            "application/vnd.google.protobuf;proto=\"io.prometheus.client.MetricFamily\";encoding=delimited",
            Format::Text},
        AcceptCase{
            "letter_case_counts",
            "Application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
            Format::Text},
        AcceptCase{
            "parameter_without_equals_ignored",
            "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;flag",
            Format::ProtoDelimited},
        AcceptCase{"media_range_with_two_slashes_passed_over", "text/plain/x;q=1," + kDelim + ";q=0.2",
                   Format::ProtoDelimited},
        AcceptCase{"media_range_without_slash_passed_over", "text," + kDelim, Format::ProtoDelimited},
        AcceptCase{"wildcards_never_select", "*/*," + kDelim + ";q=0.1", Format::ProtoDelimited},
        AcceptCase{"wildcard_subtype_never_selects", "text/*", Format::Text},
        AcceptCase{"empty_pieces_skipped", ",,," + kDelim, Format::ProtoDelimited}),
    [](const ::testing::TestParamInfo<AcceptCase>& info) { return std::string(info.param.name); });

TEST(Negotiation, ContentTypes) {
  EXPECT_EQ(ContentType(Format::Text), "text/plain; version=0.0.4; charset=utf-8");
  // The three protobuf types differ in their encoding parameter alone, and whole strings are
  // compared, so blanks and parameter order count too.
  EXPECT_EQ(ContentType(Format::ProtoDelimited),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited");
  EXPECT_EQ(ContentType(Format::ProtoText),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text");
  EXPECT_EQ(
      ContentType(Format::ProtoCompactText),
      "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text");
}

TEST(Negotiation, AcceptEncoding) {
  struct Case {
    std::optional<std::string> header;
    bool gzip;
  };
  // A piece between commas counts if, once trimmed at both ends, it is "gzip" or has a semicolon
  // straight after that word. So "gzip ;q=1" fails on the blank before its semicolon, while
  // "gzip;q=0" passes because the q has no say.
  const Case cases[] = {
      {std::nullopt, false},   {"", false},         {"gzip", true},       {"gzip, deflate", true},
      {"deflate, gzip", true}, {"deflate", false},  {"GZIP", false},      {"x-gzip", false},
      {"gzip;q=0", true},      {" \tgzip ", true},  {"gzip ;q=1", false}, {"gzipx", false},
      {"br,gzip;q=0.5", true}, {"identity", false}, {"*", false},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> header;
    if (c.header) header = *c.header;
    EXPECT_EQ(AcceptsGzip(header), c.gzip) << "Accept-Encoding: " << c.header.value_or("(none)");
  }
}

}  // namespace
}  // namespace metrics
