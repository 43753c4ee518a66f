/*
 * Decodes the API's JSON answers into records. Each Decode overload leases a parser with its input
 * buffer from the decoder's Stock, repairs the text where needed, parses a padded copy and lets
 * DecodeValue fill the record by the Fields tables. Firewall, endpoint and alert answers also
 * carry a shared TextPool that holds their items' texts. The result is an empty string on success
 * and otherwise a message that starts with the answer's name. The stock is the state that
 * concurrent calls share, and its mutex guards it.
 */
#include "internal/decode.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/json_fields.hpp"
#include "internal/json_repair.hpp"

namespace sophos::json {

// Field tables, nested records first. The JSON keys are the API's.

template <>
struct Fields<pageIndex> {
  // Each rule ties a member, fixed at compile time by its pointer, to the key it is read from. The
  // two spellings are independent: renaming a member leaves the JSON alone, while changing a key
  // changes what is read.
  static constexpr FieldRule<pageIndex> list[] = {
      Field<&pageIndex::Current>("current"), Field<&pageIndex::Items>("items"),
      Field<&pageIndex::Size>("size"),       Field<&pageIndex::MaxSize>("maxSize"),
      Field<&pageIndex::Total>("total"),     Field<&pageIndex::NextKey>("nextKey"),
  };
};

// A specialization must be declared before anything would instantiate Fields for its type, which
// is why records used inside others have their tables above them.
template <>
struct Fields<Tenant::IDRef> {
  static constexpr FieldRule<Tenant::IDRef> list[] = {Field<&Tenant::IDRef::ID>("id")};
};

template <>
struct Fields<Tenant> {
  static constexpr FieldRule<Tenant> list[] = {
      Field<&Tenant::ID>("id"),
      Field<&Tenant::ShowAs>("showAs"),
      Field<&Tenant::Name>("name"),
      Field<&Tenant::DataGeography>("dataGeography"),
      Field<&Tenant::DataRegion>("dataRegion"),
      Field<&Tenant::BillingType>("billingType"),
      Field<&Tenant::Partner>("partner"),
      Field<&Tenant::Organization>("organization"),
      Field<&Tenant::APIHost>("apiHost"),
      Field<&Tenant::Status>("status"),
  };
};

// The peers are the elements of the cluster's "peers" value, so this table precedes that of
// ClusterInfo.
template <>
struct Fields<Firewall::ClusterPeer> {
  static constexpr FieldRule<Firewall::ClusterPeer> list[] = {
      Field<&Firewall::ClusterPeer::ID>("id"),
      Field<&Firewall::ClusterPeer::SerialNumber>("serialNumber"),
  };
};

template <>
struct Fields<Firewall::ClusterInfo> {
  static constexpr FieldRule<Firewall::ClusterInfo> list[] = {
      Field<&Firewall::ClusterInfo::ID>("id"),
      Field<&Firewall::ClusterInfo::Mode>("mode"),
      Field<&Firewall::ClusterInfo::Status>("status"),
      Field<&Firewall::ClusterInfo::Peers>("peers"),
  };
};

template <>
struct Fields<Firewall::NamedRef> {
  static constexpr FieldRule<Firewall::NamedRef> list[] = {
      Field<&Firewall::NamedRef::ID>("id"),
      Field<&Firewall::NamedRef::Name>("name"),
  };
};

template <>
struct Fields<Firewall::StatusInfo> {
  static constexpr FieldRule<Firewall::StatusInfo> list[] = {
      Field<&Firewall::StatusInfo::Managing>("managing"),
      Field<&Firewall::StatusInfo::Reporting>("reporting"),
      Field<&Firewall::StatusInfo::Connected>("connected"),
      Field<&Firewall::StatusInfo::Suspended>("suspended"),
  };
};

template <>
struct Fields<Firewall::GeoLocationInfo> {
  static constexpr FieldRule<Firewall::GeoLocationInfo> list[] = {
      Field<&Firewall::GeoLocationInfo::Latitude>("latitude"),
      Field<&Firewall::GeoLocationInfo::Longitude>("longitude"),
  };
};

// The keys follow the API's capitals and not the members': AccountID is read from "accountId", and
// "accountID" would be a different key.
template <>
struct Fields<Firewall::Actor> {
  static constexpr FieldRule<Firewall::Actor> list[] = {
      Field<&Firewall::Actor::ID>("id"),
      Field<&Firewall::Actor::Type>("type"),
      Field<&Firewall::Actor::Name>("name"),
      Field<&Firewall::Actor::AccountType>("accountType"),
      Field<&Firewall::Actor::AccountID>("accountId"),
  };
};

template <>
struct Fields<Firewall> {
  static constexpr FieldRule<Firewall> list[] = {
      Field<&Firewall::ID>("id"),
      Field<&Firewall::Cluster>("cluster"),
      Field<&Firewall::Tenant>("tenant"),
      Field<&Firewall::SerialNumber>("serialNumber"),
      Field<&Firewall::Group>("group"),
      Field<&Firewall::Hostname>("hostname"),
      Field<&Firewall::Name>("name"),
      Field<&Firewall::ExternalIpv4Addresses>("externalIpv4Addresses"),
      Field<&Firewall::FirmwareVersion>("firmwareVersion"),
      Field<&Firewall::Model>("model"),
      Field<&Firewall::Status>("status"),
      Field<&Firewall::StatusChangedAt>("statusChangedAt"),
      Field<&Firewall::Capabilities>("capabilities"),
      Field<&Firewall::GeoLocation>("geoLocation"),
      Field<&Firewall::CreatedBy>("createdBy"),
      Field<&Firewall::CreatedAt>("createdAt"),
      Field<&Firewall::UpdatedAt>("updatedAt"),
      Field<&Firewall::UpdatedBy>("updatedBy"),
  };
};

template <>
struct Fields<Endpoint::TenantRef> {
  static constexpr FieldRule<Endpoint::TenantRef> list[] = {
      Field<&Endpoint::TenantRef::ID>("id"),
      Field<&Endpoint::TenantRef::Name>("name"),
  };
};

// This record has a single field, but the API nests it as health.threats.status, so it needs a
// type and a table of its own.
template <>
struct Fields<Endpoint::ThreatsInfo> {
  static constexpr FieldRule<Endpoint::ThreatsInfo> list[] = {
      Field<&Endpoint::ThreatsInfo::Status>("status")};
};

template <>
struct Fields<Endpoint::ServiceDetail> {
  static constexpr FieldRule<Endpoint::ServiceDetail> list[] = {
      Field<&Endpoint::ServiceDetail::Name>("name"),
      Field<&Endpoint::ServiceDetail::Status>("status"),
  };
};

// The overall service status sits beside the details, so health.services.status and the status of
// one entry in serviceDetails are two different values, read by two tables.
template <>
struct Fields<Endpoint::ServicesInfo> {
  static constexpr FieldRule<Endpoint::ServicesInfo> list[] = {
      Field<&Endpoint::ServicesInfo::Status>("status"),
      Field<&Endpoint::ServicesInfo::ServiceDetails>("serviceDetails"),
  };
};

template <>
struct Fields<Endpoint::HealthInfo> {
  static constexpr FieldRule<Endpoint::HealthInfo> list[] = {
      Field<&Endpoint::HealthInfo::Overall>("overall"),
      Field<&Endpoint::HealthInfo::Threats>("threats"),
      Field<&Endpoint::HealthInfo::Services>("services"),
  };
};

template <>
struct Fields<Endpoint::OsInfo> {
  static constexpr FieldRule<Endpoint::OsInfo> list[] = {
      Field<&Endpoint::OsInfo::IsServer>("isServer"),
      Field<&Endpoint::OsInfo::Platform>("platform"),
      Field<&Endpoint::OsInfo::Name>("name"),
      Field<&Endpoint::OsInfo::MajorVersion>("majorVersion"),
      Field<&Endpoint::OsInfo::MinorVersion>("minorVersion"),
      Field<&Endpoint::OsInfo::Build>("build"),
  };
};

template <>
struct Fields<Endpoint::Person> {
  static constexpr FieldRule<Endpoint::Person> list[] = {
      Field<&Endpoint::Person::Name>("name"),
      Field<&Endpoint::Person::ViaLogin>("viaLogin"),
      Field<&Endpoint::Person::ID>("id"),
  };
};

template <>
struct Fields<Endpoint::Product> {
  static constexpr FieldRule<Endpoint::Product> list[] = {
      Field<&Endpoint::Product::Code>("code"),
      Field<&Endpoint::Product::Version>("version"),
      Field<&Endpoint::Product::Status>("status"),
  };
};

template <>
struct Fields<Endpoint::IsolationInfo> {
  static constexpr FieldRule<Endpoint::IsolationInfo> list[] = {
      Field<&Endpoint::IsolationInfo::Status>("status"),
      Field<&Endpoint::IsolationInfo::AdminIsolated>("adminIsolated"),
      Field<&Endpoint::IsolationInfo::SelfIsolated>("selfIsolated"),
  };
};

template <>
struct Fields<Endpoint::Volume> {
  static constexpr FieldRule<Endpoint::Volume> list[] = {
      Field<&Endpoint::Volume::VolumeID>("volumeId"),
      Field<&Endpoint::Volume::Status>("status"),
  };
};

// The volumes are one level down, under encryption.volumes, and this wrapper mirrors that level.
template <>
struct Fields<Endpoint::EncryptionInfo> {
  static constexpr FieldRule<Endpoint::EncryptionInfo> list[] = {
      Field<&Endpoint::EncryptionInfo::Volumes>("volumes")};
};

template <>
struct Fields<Endpoint::LockdownInfo> {
  static constexpr FieldRule<Endpoint::LockdownInfo> list[] = {
      Field<&Endpoint::LockdownInfo::Status>("status"),
      Field<&Endpoint::LockdownInfo::UpdateStatus>("updateStatus"),
  };
};

template <>
struct Fields<Endpoint> {
  static constexpr FieldRule<Endpoint> list[] = {
      Field<&Endpoint::ID>("id"),
      Field<&Endpoint::Type>("type"),
      Field<&Endpoint::Tenant>("tenant"),
      Field<&Endpoint::Hostname>("hostname"),
      Field<&Endpoint::Health>("health"),
      Field<&Endpoint::Os>("os"),
      Field<&Endpoint::Ipv4Addresses>("ipv4Addresses"),
      Field<&Endpoint::MacAddresses>("macAddresses"),
      Field<&Endpoint::AssociatedPerson>("associatedPerson"),
      Field<&Endpoint::TamperProtectionEnabled>("tamperProtectionEnabled"),
      Field<&Endpoint::AssignedProducts>("assignedProducts"),
      Field<&Endpoint::LastSeenAt>("lastSeenAt"),
      Field<&Endpoint::Isolation>("isolation"),
      Field<&Endpoint::Encryption>("encryption"),
      Field<&Endpoint::Lockdown>("lockdown"),
      Field<&Endpoint::Ipv6Addresses>("ipv6Addresses"),
  };
};

template <>
struct Fields<Alert::AgentRef> {
  static constexpr FieldRule<Alert::AgentRef> list[] = {
      Field<&Alert::AgentRef::ID>("id"),
      Field<&Alert::AgentRef::Type>("type"),
      Field<&Alert::AgentRef::Name>("name"),
  };
};

template <>
struct Fields<Alert::PersonRef> {
  static constexpr FieldRule<Alert::PersonRef> list[] = {
      Field<&Alert::PersonRef::ID>("id"),
      Field<&Alert::PersonRef::Name>("name"),
  };
};

// Alert::TenantRef and Endpoint::TenantRef are distinct types, so each needs its own table
// although the keys are the same.
template <>
struct Fields<Alert::TenantRef> {
  static constexpr FieldRule<Alert::TenantRef> list[] = {
      Field<&Alert::TenantRef::ID>("id"),
      Field<&Alert::TenantRef::Name>("name"),
  };
};

template <>
struct Fields<Alert> {
  static constexpr FieldRule<Alert> list[] = {
      Field<&Alert::ID>("id"),
      Field<&Alert::AllowedActions>("allowedActions"),
      Field<&Alert::Category>("category"),
      Field<&Alert::Description>("description"),
      Field<&Alert::GroupKey>("groupKey"),
      Field<&Alert::ManagedAgent>("managedAgent"),
      Field<&Alert::Person>("person"),
      Field<&Alert::Product>("product"),
      Field<&Alert::RaisedAt>("raisedAt"),
      Field<&Alert::Severity>("severity"),
      Field<&Alert::Tenant>("tenant"),
      Field<&Alert::Type>("type"),
  };
};

// The listing answers share one shape, a page of items and its position in "pages", but the tables
// are looked up by type, so each answer repeats the two rules.
template <>
struct Fields<resultGetTenants> {
  static constexpr FieldRule<resultGetTenants> list[] = {
      Field<&resultGetTenants::Items>("items"),
      Field<&resultGetTenants::Pages>("pages"),
  };
};

template <>
struct Fields<resultGetFirewalls> {
  static constexpr FieldRule<resultGetFirewalls> list[] = {
      Field<&resultGetFirewalls::Items>("items"),
      Field<&resultGetFirewalls::Pages>("pages"),
  };
};

template <>
struct Fields<resultGetEndpoints> {
  static constexpr FieldRule<resultGetEndpoints> list[] = {
      Field<&resultGetEndpoints::Items>("items"),
      Field<&resultGetEndpoints::Pages>("pages"),
  };
};

template <>
struct Fields<resultGetAlerts> {
  static constexpr FieldRule<resultGetAlerts> list[] = {
      Field<&resultGetAlerts::Items>("items"),
      Field<&resultGetAlerts::Pages>("pages"),
  };
};

// The keys mix two styles, "access_token" beside "errorCode" and "trackingId", and have to stay
// exactly so. Token and error fields share one record, so a refusal decodes through the same table
// as a success.
template <>
struct Fields<returnLogin> {
  static constexpr FieldRule<returnLogin> list[] = {
      Field<&returnLogin::AccessToken>("access_token"),   Field<&returnLogin::ErrorCode>("errorCode"),
      Field<&returnLogin::ExpiresIn>("expires_in"),       Field<&returnLogin::Message>("message"),
      Field<&returnLogin::RefreshToken>("refresh_token"), Field<&returnLogin::TokenType>("token_type"),
      Field<&returnLogin::TrackingID>("trackingId"),
  };
};

template <>
struct Fields<returnWhoami::Hosts> {
  static constexpr FieldRule<returnWhoami::Hosts> list[] = {
      Field<&returnWhoami::Hosts::Global>("global"),
      Field<&returnWhoami::Hosts::DataRegion>("dataRegion"),
  };
};

template <>
struct Fields<returnWhoami> {
  static constexpr FieldRule<returnWhoami> list[] = {
      Field<&returnWhoami::ID>("id"),
      Field<&returnWhoami::IDType>("idType"),
      Field<&returnWhoami::APIHosts>("apiHosts"),
  };
};

// A parser and the padded copy of the input it reads; both keep their buffers (several times
// the size of the largest answer parsed) between answers. Listings run on short-lived
// threads, so these are lent from a small stock rather than kept per thread, and
// Decoder::ReleaseBuffers() empties it.
struct Parsing {
  // Owns the document of its latest parse: elements taken from it become invalid at the next
  // parse, so a Parsing must stay leased until its answer is decoded.
  simdjson::dom::parser parser;
  std::string input;
};

}  // namespace sophos::json

namespace sophos {

// Decoding is CPU work: however many listings are in flight, no more answers are decoded at
// once than there are parsings (as many as the decoder was given), and a listing whose answer
// finds them all lent waits for one. So no more than that many sets of buffers ever exist.
struct Decoder::Stock {
  // A limit of zero is raised to one, since otherwise the first lease would wait forever.
  explicit Stock(std::size_t limit) : limit(std::max<std::size_t>(1, limit)) {}

  const std::size_t limit;
  // Guards `made` and `idle`, which are read and changed together; `limit` is constant and needs
  // no lock.
  std::mutex lock;
  std::condition_variable returned;
  // Never above `limit`. The number lent out is made minus idle.size(): with 4 made and 1 idle, 3
  // are in use.
  std::size_t made = 0;  // lent or idle
  std::vector<std::unique_ptr<json::Parsing>> idle;
};

}  // namespace sophos

namespace sophos::json {
namespace {

// Holds one Parsing for the length of a scope. The constructor blocks until one is idle or may
// still be made, and the destructor returns it, so each way out of a decode, exceptions included,
// gives the place back.
class ParsingLease {
 public:
  explicit ParsingLease(Decoder::Stock& stock) : stock_(stock) {
    {
      std::unique_lock guard(stock_.lock);
      // The condition is tested again after every wake-up, because another thread may have taken
      // the returned parsing first, or the wake-up may be spurious.
      stock_.returned.wait(guard, [this] { return !stock_.idle.empty() || stock_.made < stock_.limit; });
      if (!stock_.idle.empty()) {
        // Taken from the back, where giveBack puts them, so the one returned last is lent first
        // and a quiet decoder keeps reusing the same buffers.
        parsing_ = std::move(stock_.idle.back());
        stock_.idle.pop_back();
        return;
      }
      // The place is claimed under the lock but filled after it is released: other threads cannot
      // exceed the limit meanwhile, nor do they wait for the allocation.
      ++stock_.made;
    }
    try {
      parsing_ = std::make_unique<Parsing>();
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so the claimed place
      // is given up here; `parsing_` is still null, and giveBack lowers the count.
      giveBack();
      throw;
    }
  }
  ~ParsingLease() { giveBack(); }
  // A copy would give the same place back twice.
  ParsingLease(const ParsingLease&) = delete;
  ParsingLease& operator=(const ParsingLease&) = delete;

  Parsing& get() { return *parsing_; }

 private:
  // Returns the parsing to the idle list or, when none was made, takes back the claim on its
  // place. Either way exactly one place becomes free.
  void giveBack() {
    {
      std::lock_guard guard(stock_.lock);
      if (parsing_) {
        stock_.idle.push_back(std::move(parsing_));
      } else {
        --stock_.made;
      }
    }
    // One free place serves one waiter, so a single thread is woken, and after the lock is
    // released, so that it does not wake only to wait for the mutex.
    stock_.returned.notify_one();
  }

  Decoder::Stock& stock_;
  std::unique_ptr<Parsing> parsing_;
};

// The parser reads up to SIMDJSON_PADDING bytes past the end of its input; copying the text
// into the reused, padded buffer spares it a fresh padded copy (and its page faults) at
// every answer. The parser copies the texts it finds, so `root` does not point into it.
//
// Both grow to a power of two, so that the pages of a sweep, each a little larger than the one
// before, do not make them anew at every page; what is never written of a large buffer takes
// no memory.
simdjson::error_code parseCopy(Parsing& parsing, std::string_view text, element& root) {
  // With a padding of 64, a text of 100000 bytes needs 100064 and reserves 131072, so later pages
  // up to 131008 bytes fit without a new buffer.
  if (parsing.input.capacity() < text.size() + simdjson::SIMDJSON_PADDING) {
    parsing.input.reserve(std::bit_ceil(text.size() + simdjson::SIMDJSON_PADDING));
  }
  // The size becomes that of the text alone; the padding lies in the spare capacity behind it.
  // Assigning a shorter text keeps the capacity.
  parsing.input.assign(text);
  if (parsing.parser.capacity() < text.size()) {
    // A text of 5000000 bytes asks for 8388608. The inner minimum keeps the rounding from passing
    // the parser's own limit, and the outer maximum keeps the result from falling below the text's
    // size.
    const size_t capacity =
        std::max(text.size(), std::min(std::bit_ceil(text.size()), parsing.parser.max_capacity()));
    if (const simdjson::error_code error = parsing.parser.allocate(capacity); error != simdjson::SUCCESS)
      return error;
  }
  // The `false` tells the parser not to make a padded copy of its own, which is allowed only
  // because the padding was reserved above.
  return parsing.parser.parse(parsing.input.data(), parsing.input.size(), false).get(root);
}

// Parses `body` as one whole document, after the string repairs; `storage` receives the
// repaired copy when one is needed.
simdjson::error_code parseWhole(Parsing& parsing, std::string_view body, std::string& storage,
                                element& root) {
  // `text` is a view of either the body or `storage`, so `storage` must not change while it is in
  // use, except in the retry below, which no longer reads it.
  std::string_view text = body;
  if (RepairStrings(body, storage)) text = storage;
  simdjson::error_code error = parseCopy(parsing, text, root);
  // Only a number error is worth a second parse; other errors are returned as they are. Comparing
  // the data pointers tells whether the string repairs already left their copy in `storage`; if
  // not, the body is copied there first, because the replacement edits the text in place.
  if (error == simdjson::NUMBER_ERROR) {
    // Valid JSON may still hold numbers too large for the parser; try once more without them.
    if (text.data() != storage.data()) storage.assign(text);
    // When nothing was replaced the text is unchanged, so the first error stands without another
    // parse.
    if (ReplaceOversizedNumbers(storage)) error = parseCopy(parsing, storage, root);
  }
  return error;
}

// The common path of the Decode overloads. Failures come back as text, and exceptions derived from
// std::exception, such as a failed allocation, are turned into text too. After an error `out` may
// be partly filled, so callers have to look at the returned string first.
template <class Answer>
std::string decodeAnswer(Decoder::Stock& stock, std::string_view body, Answer& out,
                         std::string_view answerName, TextPool* pool = nullptr) {
  try {
    // Clears what an earlier page left in the record, so that a field absent from this answer does
    // not keep its old value. This also drops any Pool in it, which is why decodePooledAnswer
    // moves the pool out beforehand.
    out = {};
    std::string storage;
    ParsingLease lease(stock);  // the parser holds the document that `root` points into
    element root;
    if (const simdjson::error_code error = parseWhole(lease.get(), body, storage, root);
        error != simdjson::SUCCESS) {
      return std::string(answerName) +
             ": the body is not one JSON document: " + simdjson::error_message(error);
    }
    if (root.is_null()) return {};  // a null document leaves every field empty
    DecodeContext context;
    context.pool = pool;
    // The path starts empty at the root of the document. The message is the one the decoding left
    // in the context.
    if (!DecodeValue(root, out, Path{}, context)) return std::string(answerName) + ": " + context.message;
    return {};
  } catch (const std::exception& e) {
    return std::string(answerName) + ": decoding failed: " + e.what();
  }
}

// For answers whose items keep their texts in a pool: the pool the caller gave (the pages of
// one listing share one), or else a new one.
template <class Answer>
std::string decodePooledAnswer(Decoder::Stock& stock, std::string_view body, Answer& out,
                               std::string_view answerName) {
  // The pool is held here while decodeAnswer resets `out`, and the decoding borrows it as a plain
  // pointer. Leaving it in `out` would free it, and the texts of earlier pages with it, if nobody
  // else held a share.
  std::shared_ptr<TextPool> pool = out.Pool ? std::move(out.Pool) : std::make_shared<TextPool>();
  std::string error = decodeAnswer(stock, body, out, answerName, pool.get());
  // Put back after a failure as well: items decoded before the error may refer to its texts, and
  // the caller's next page goes on with the same pool.
  out.Pool = std::move(pool);
  return error;
}

}  // namespace
}  // namespace sophos::json

namespace sophos {

// hardware_concurrency() may return 0 when the number is unknown; one parsing is then used.
Decoder::Decoder() : Decoder(std::max(1u, std::thread::hardware_concurrency())) {}

Decoder::Decoder(std::size_t parsings) : stock_(std::make_unique<Stock>(parsings)) {}

// Defined here, where Stock is a complete type, as the unique_ptr needs in order to delete it.
Decoder::~Decoder() = default;

// Tenants are decoded without a pool, so the context's pool pointer is null.
std::string Decoder::Decode(std::string_view body, resultGetTenants& out) const {
  return json::decodeAnswer(*stock_, body, out, "tenant list answer");
}
std::string Decoder::Decode(std::string_view body, resultGetFirewalls& out) const {
  return json::decodePooledAnswer(*stock_, body, out, "firewall list answer");
}
std::string Decoder::Decode(std::string_view body, resultGetEndpoints& out) const {
  return json::decodePooledAnswer(*stock_, body, out, "endpoint list answer");
}
std::string Decoder::Decode(std::string_view body, resultGetAlerts& out) const {
  // An alert page is counted and dropped: its values are copied as they come, without looking
  // for an earlier copy, unless the caller gave a pool of its own.
  if (!out.Pool) out.Pool = std::make_shared<TextPool>(TextPool::Interning::off);
  // The pool is never null by now, so decodePooledAnswer keeps it and does not make one of its own
  // with the default settings.
  return json::decodePooledAnswer(*stock_, body, out, "alert list answer");
}
std::string Decoder::Decode(std::string_view body, returnLogin& out) const {
  return json::decodeAnswer(*stock_, body, out, "login answer");
}
std::string Decoder::Decode(std::string_view body, returnWhoami& out) const {
  return json::decodeAnswer(*stock_, body, out, "whoami answer");
}

// Frees the idle parsings only; those lent out stay valid and return to the stock when their
// leases end. The next decode that finds none idle makes a new one.
void Decoder::ReleaseBuffers() const {
  // Declared before the guard and so destroyed after it: the large buffers are freed once the lock
  // is released, and other decodes do not wait for that.
  std::vector<std::unique_ptr<json::Parsing>> idle;
  std::lock_guard guard(stock_->lock);
  idle.swap(stock_->idle);
  // The count falls by what was taken out: with 4 made and 3 idle it becomes 1, the one still
  // lent. Without this the freed places would count as used for good, and later leases could wait
  // forever.
  stock_->made -= idle.size();
}

}  // namespace sophos
