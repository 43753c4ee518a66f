// Pooled texts and lists: interning, equality with ordinary strings and lists, and the
// lifetime of decoded endpoint texts, which live in the answer's pool, not in the decoder.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/decode.hpp"
#include "sophos/text_pool.hpp"
#include "support/api_pages.hpp"
#include "support/record_printers.hpp"

namespace sophos {
namespace {

// Pins down what callers may rely on in pooled texts and lists: which values share one stored
// copy, how they compare, and how long they stay readable. Sharing is checked through data() and
// begin(), equality through contents, so a change that keeps values right but loses the sharing
// still fails. Most tests fill a pool directly. The last two decode endpoint pages built by page()
// and look at the pool that comes with the answer, either moved out beside the items or handed on
// to a second answer.
TEST(TextPool, InternsEqualBytesOnceAndKeepsDistinctOnesApart) {
  TextPool pool;
  // The explicit length keeps the NUL and the "b"; built from the literal alone, the string would
  // end after "a".
  const std::string nul("a\0b", 3);
  const Text first = pool.intern("installed");
  // Joined at run time, so these bytes lie at another address than the literal above. Only a
  // lookup by content can find the first copy.
  const Text again = pool.intern(std::string("install") + "ed");
  const Text other = pool.intern("installe");
  const Text withNul = pool.intern(nul);

  EXPECT_EQ(first.view().data(), again.view().data());  // one copy
  EXPECT_NE(first.view().data(), other.view().data());
  EXPECT_EQ(other, "installe");
  EXPECT_EQ(withNul.size(), 3u);
  EXPECT_EQ(withNul, nul);
  EXPECT_NE(withNul, "a");  // a literal stops at its NUL; the text does not
  EXPECT_TRUE(pool.intern("").empty());
  EXPECT_EQ(pool.intern(""), Text{});
}

// With interning off, equal input gives different addresses, so every equality here has to come
// from comparing contents.
TEST(TextPool, WithoutInterningEveryValueIsItsOwnCopyAndStillEqual) {
  TextPool pool(TextPool::Interning::off);
  const Text first = pool.intern("high");
  const Text again = pool.intern("high");
  EXPECT_NE(first.view().data(), again.view().data());
  EXPECT_EQ(first, again);
  EXPECT_EQ(again, "high");
  EXPECT_TRUE(pool.intern("").empty());
  // Both list calls below get the same two Text values, so the differing begin() shows that the
  // list's own storage is made anew each time.
  const std::vector<Text> items = {first, pool.intern("low")};
  const List<Text> list = pool.intern(std::span<const Text>(items));
  const List<Text> listAgain = pool.intern(std::span<const Text>(items));
  EXPECT_NE(list.begin(), listAgain.begin());
  EXPECT_EQ(list, listAgain);
  EXPECT_EQ(list, (std::vector<std::string>{"high", "low"}));
  // An alert page decodes into such a pool, its texts whole.
  resultGetAlerts page;
  // Decode returns its error as text, so an empty string means success. ASSERT stops the test
  // here, before Items is indexed.
  ASSERT_EQ(Decoder().Decode(R"({"items":[{"severity":"high"},{"severity":"high"}]})", page), "");
  ASSERT_EQ(page.Items.size(), 2u);
  EXPECT_EQ(page.Items[0].Severity, page.Items[1].Severity);
  EXPECT_NE(page.Items[0].Severity.view().data(), page.Items[1].Severity.view().data());
}

TEST(TextPool, TextsStayValidAfterSealAndAcrossManyBlocks) {
  TextPool pool;
  std::vector<std::pair<Text, std::string>> made;
  // The number keeps every value distinct, and i % 50 varies the padding from 0 to 49 bytes, so
  // texts of many lengths follow one another in the pool.
  for (int i = 0; i < 20000; ++i) {
    std::string value = "endpoint-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'x');
    // std::move is only a cast. The string is really moved inside emplace_back, after both
    // arguments are evaluated, so intern() reads the full value in either order of evaluation.
    made.emplace_back(pool.intern(value), std::move(value));
  }
  const std::string large(1 << 20, 'L');  // larger than any block
  made.emplace_back(pool.intern(large), large);
  pool.seal();
  // This repeats what the loop made for i = 7: 7 % 50 is 7, so seven 'x' follow the number, and
  // made[7] is the text to compare with.
  const Text afterSeal = pool.intern("endpoint-7xxxxxxx");  // a fresh copy, equal to the old one
  for (const auto& [text, value] : made) ASSERT_EQ(text, value);
  EXPECT_EQ(afterSeal, made[7].first);
}

TEST(Text, ComparesWithEveryStringFormAndPrints) {
  TextPool a, b;
  const Text fromA = a.intern("good");
  const Text fromB = b.intern("good");
  EXPECT_NE(fromA.view().data(), fromB.view().data());
  EXPECT_EQ(fromA, fromB);  // equal bytes from different pools
  EXPECT_EQ(fromA, "good");
  // The literal on the left covers the reversed order of operands.
  EXPECT_EQ("good", fromA);
  EXPECT_EQ(fromA, std::string("good"));
  EXPECT_EQ(fromA, std::string_view("good"));
  // One byte shorter here and one byte longer on the next line: a comparison that stopped at the
  // shorter length would take both for equal.
  EXPECT_NE(fromA, "goo");
  EXPECT_NE(fromA, "goods");
  EXPECT_NE(fromA, Text{});
  EXPECT_EQ(std::string_view(fromA), "good");
  EXPECT_EQ(fromA.str(), "good");
  EXPECT_EQ(testing::PrintToString(fromA), "good");
  // Both handles must stay one pointer wide; a further field in either stops this test from
  // compiling.
  static_assert(sizeof(Text) == sizeof(void*));
  static_assert(sizeof(List<Text>) == sizeof(void*));
}

TEST(Text, MadeFromAStringOutlivesTheString) {
  Text kept;
  List<Text> keptList;
  {
    std::string temporary = "made at run time " + std::to_string(42);
    kept = Text(temporary);
    keptList = List<Text>{Text(temporary), Text("b")};
    // Overwrites the string in place with the same number of bytes. A Text still pointing into its
    // buffer would now read '#' characters, even before the string is destroyed.
    temporary.assign(temporary.size(), '#');
  }
  EXPECT_EQ(kept, "made at run time 42");
  EXPECT_EQ(keptList, (std::vector<std::string>{"made at run time 42", "b"}));
}

TEST(List, InternsEqualListsOnceAndComparesWithVectors) {
  TextPool pool;
  using Detail = Endpoint::ServiceDetail;
  // Builds its items in a local vector on each call, so the returned list must hold its own copy:
  // the vector is gone when the lambda returns.
  auto details = [&](std::string_view secondStatus) {
    const std::vector<Detail> items{{pool.intern("Sophos MCS Agent"), pool.intern("running")},
                                    {pool.intern("Sophos File Scanner"), pool.intern(secondStatus)}};
    return pool.intern(std::span<const Detail>(items));
  };
  const List<Detail> running = details("running");
  const List<Detail> same = details("running");
  const List<Detail> stopped = details("stopped");
  EXPECT_EQ(running.begin(), same.begin());  // one copy
  EXPECT_NE(running.begin(), stopped.begin());
  EXPECT_NE(running, stopped);
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[1].Status, "running");
  EXPECT_EQ(stopped.back().Status, "stopped");
  // These texts are made without the pool, so the lists can be equal only by content.
  EXPECT_EQ(running, (std::vector<Detail>{{Text("Sophos MCS Agent"), Text("running")},
                                          {Text("Sophos File Scanner"), Text("running")}}));
  // The shorter vector is a prefix of the list, so the lengths have to count too.
  EXPECT_NE(running, (std::vector<Detail>{{Text("Sophos MCS Agent"), Text("running")}}));
  // Index 2 is one past the end of a list of two. The cast only discards the result.
  EXPECT_THROW((void)running.at(2), std::out_of_range);
  EXPECT_TRUE(pool.intern(std::span<const Detail>()).empty());
  EXPECT_EQ(List<Text>{}, std::vector<std::string>{});
}

// Gives a page with one endpoint, in which only the ID and the hostname depend on the argument.
// Tenant, address and service details repeat from page to page, which the sharing test needs. The
// hostname goes in unescaped, so it must hold no quotes or backslashes.
std::string page(std::string_view hostname, std::string_view nextKey) {
  const std::string endpoint =
      std::string(R"({"id":"e-)")
          .append(hostname)
          .append(R"(","tenant":{"id":"t-1","name":"Acme"},"hostname":")")
          .append(hostname)
          .append(R"(","ipv4Addresses":["10.0.0.1"],)"
                  R"("health":{"services":{"serviceDetails":[{"name":"a","status":"running"}]}}})");
  return testsupport::listPage({endpoint}, testsupport::nextKeyPages(nextKey));
}

TEST(DecodedEndpoints, TextsLiveInTheAnswersPoolAndOutliveTheDecoder) {
  std::vector<Endpoint> kept;
  std::shared_ptr<TextPool> pool;
  {
    resultGetEndpoints answer;
    ASSERT_EQ(Decoder().Decode(page("first-host", "k2"), answer), "");
    ASSERT_TRUE(answer.Pool);
    // Items and pool are moved out separately. The answer ends with this block and the temporary
    // decoder is gone already, so from here the pool is what keeps the texts readable.
    kept = std::move(answer.Items);
    pool = std::move(answer.Pool);
  }
  // The decoder's buffers are reused by other answers on this thread and on others.
  for (int i = 0; i < 3; ++i) {
    resultGetEndpoints other;
    ASSERT_EQ(Decoder().Decode(page("second-host-with-a-longer-name", ""), other), "");
  }
  std::thread([] {
    resultGetEndpoints other;
    EXPECT_EQ(Decoder().Decode(page("elsewhere", ""), other), "");
  }).join();
  pool->seal();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].ID, "e-first-host");
  EXPECT_EQ(kept[0].Hostname, "first-host");
  EXPECT_EQ(kept[0].Tenant.Name, "Acme");
  EXPECT_EQ(kept[0].Ipv4Addresses, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(kept[0].Health.Services.ServiceDetails,
            (std::vector<Endpoint::ServiceDetail>{{Text("a"), Text("running")}}));
}

TEST(DecodedEndpoints, PagesGivenOnePoolShareRepeatedValues) {
  resultGetEndpoints first, second;
  ASSERT_EQ(Decoder().Decode(page("one", "k2"), first), "");
  // Setting the pool before decoding makes Decode add to it instead of making a new one, as
  // happens for the answer named separate below.
  second.Pool = first.Pool;
  ASSERT_EQ(Decoder().Decode(page("two", ""), second), "");
  EXPECT_EQ(second.Pool, first.Pool);
  const Endpoint& a = first.Items.at(0);
  const Endpoint& b = second.Items.at(0);
  EXPECT_EQ(a.Tenant.ID.view().data(), b.Tenant.ID.view().data());
  EXPECT_EQ(a.Health.Services.ServiceDetails.begin(), b.Health.Services.ServiceDetails.begin());
  EXPECT_EQ(b.Hostname, "two");

  resultGetEndpoints separate;
  ASSERT_EQ(Decoder().Decode(page("one", ""), separate), "");
  EXPECT_NE(separate.Pool, first.Pool);
  EXPECT_NE(separate.Items.at(0).Tenant.ID.view().data(), a.Tenant.ID.view().data());
  // Same hostname as the first page. The next-page key differs, but it is no part of the endpoint
  // record.
  EXPECT_EQ(separate.Items.at(0), a);  // equal records, separate storage
}

}  // namespace
}  // namespace sophos
