// Feeds arbitrary bodies to every answer decoder. The first byte picks the decoder, the rest
// is the body. Beyond not crashing, a decoder must give the same outcome twice and, when it
// accepts a body, only valid UTF-8 texts.
//
//   ./fuzz_sophos_decode fuzz/sophos/corpus
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/decode.hpp"

namespace {

// An abort is what the fuzzer reports as a crash, so one bad text ends the run with the input that
// caused it. An empty text passes.
void requireUtf8(std::string_view text) {
  if (!simdjson::validate_utf8(text.data(), text.size())) std::abort();
}

// Kept from input to input, as the client keeps its decoder from answer to answer.
const sophos::Decoder decoder;

// Decodes one body into two fresh answers through the shared decoder, so the second run starts
// from whatever the first left in it. The error texts must match, and the answers must be equal
// only when the body was accepted, since a refused one may leave them partly filled. Callers must
// look at `error` before they read the answer returned.
template <class Answer>
Answer decodeTwice(std::string_view body, std::string& error) {
  Answer first, second;
  error = decoder.Decode(body, first);
  const std::string again = decoder.Decode(body, second);
  if (error != again || (error.empty() && !(first == second))) std::abort();
  requireUtf8(error);
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no decoder to pick, and `size - 1` would wrap round to a huge
  // length.
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  // The digits '0' to '5' pick the case of the same number: '0' is 48 and 48 % 6 is 0, '5' is 53
  // and 53 % 6 is 5.
  switch (data[0] % 6) {
    case 0: {
      const auto page = decodeTwice<sophos::resultGetTenants>(body, error);
      if (!error.empty()) break;
      for (const auto& t : page.Items) {
        // The list holds pointers, so no string is copied to be checked.
        for (const auto* text : {&t.ID, &t.ShowAs, &t.Name, &t.APIHost, &t.Partner.ID, &t.Status})
          requireUtf8(*text);
      }
      requireUtf8(page.Pages.NextKey);
      break;
    }
    case 1: {
      const auto page = decodeTwice<sophos::resultGetFirewalls>(body, error);
      if (!error.empty()) break;
      for (const auto& f : page.Items) {
        for (const auto* text : {&f.ID, &f.Name, &f.SerialNumber, &f.FirmwareVersion, &f.Tenant.Name})
          requireUtf8(*text);
        for (const auto& peer : f.Cluster.Peers) requireUtf8(peer.SerialNumber);
      }
      break;
    }
    case 2: {
      const auto page = decodeTwice<sophos::resultGetEndpoints>(body, error);
      if (!error.empty()) break;
      for (const auto& e : page.Items) {
        for (const auto* text : {&e.ID, &e.Type, &e.Hostname, &e.Health.Overall, &e.Os.Name})
          requireUtf8(*text);
        for (const auto& address : e.Ipv4Addresses) requireUtf8(address);
        // A zero time is let through unchecked. Otherwise the fraction must stay below one second:
        // 999999999 passes, 1000000000 aborts.
        if (!e.LastSeenAt.IsZero() &&
            (e.LastSeenAt.Nanoseconds < 0 || e.LastSeenAt.Nanoseconds > 999999999)) {
          std::abort();
        }
      }
      break;
    }
    case 3: {
      const auto login = decodeTwice<sophos::returnLogin>(body, error);
      if (!error.empty()) break;
      for (const auto* text : {&login.AccessToken, &login.ErrorCode, &login.Message, &login.RefreshToken,
                               &login.TokenType, &login.TrackingID}) {
        requireUtf8(*text);
      }
      break;
    }
    case 5: {
      const auto page = decodeTwice<sophos::resultGetAlerts>(body, error);
      if (!error.empty()) break;
      for (const auto& a : page.Items) {
        for (const auto* text : {&a.ID, &a.Category, &a.Description, &a.GroupKey, &a.ManagedAgent.Name,
                                 &a.Person.Name, &a.Product, &a.Severity, &a.Tenant.Name, &a.Type})
          requireUtf8(*text);
        for (const auto& action : a.AllowedActions) requireUtf8(action);
        if (!a.RaisedAt.IsZero() && (a.RaisedAt.Nanoseconds < 0 || a.RaisedAt.Nanoseconds > 999999999))
          std::abort();
      }
      requireUtf8(page.Pages.NextKey);
      break;
    }
    // Only remainder 4 lands here, for example the digit '4' (52 % 6).
    default: {
      const auto whoami = decodeTwice<sophos::returnWhoami>(body, error);
      if (!error.empty()) break;
      for (const auto* text :
           {&whoami.ID, &whoami.IDType, &whoami.APIHosts.Global, &whoami.APIHosts.DataRegion.Text}) {
        requireUtf8(*text);
      }
      break;
    }
  }
  // Refused and accepted bodies both end here; a broken rule shows only as an abort.
  return 0;
}
