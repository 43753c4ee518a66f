// The answers of the vendor's API as they come over the wire: the paging block and the list
// answers that carry the records of sophos/records.hpp, and the login and whoami answers.
// Only the client itself reads them; it hands its callers the records alone. Field names follow
// the API's JSON keys, capitalised; every field starts at its empty value, and an absent key or
// a JSON null leaves it there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sophos/records.hpp"

namespace sophos {

class TextPool;

// Any JSON value, kept undecoded as compact JSON text; empty when absent or null.
struct RawJSON {
  std::string Text;

  bool operator==(const RawJSON&) const = default;
};

// Paging block of every list answer (key "pages").
struct pageIndex {
  int64_t Current = 0;  // "current"
  int64_t Items = 0;    // "items"
  int64_t Size = 0;     // "size"
  int64_t MaxSize = 0;  // "maxSize"
  int64_t Total = 0;    // "total": number of pages (page-number paging)
  std::string NextKey;  // "nextKey": key of the next page (key paging); empty on the last page

  bool operator==(const pageIndex&) const = default;
};

// List answers: the page's items ("items") and its paging block ("pages").
struct resultGetTenants {
  std::vector<Tenant> Items;
  pageIndex Pages;
  bool operator==(const resultGetTenants&) const = default;
};

struct resultGetFirewalls {
  std::vector<Firewall> Items;
  pageIndex Pages;
  // Holds the texts and lists of Items (not part of the answer, so not compared).
  std::shared_ptr<TextPool> Pool;
  bool operator==(const resultGetFirewalls& other) const {
    return Items == other.Items && Pages == other.Pages;
  }
};

struct resultGetEndpoints {
  std::vector<Endpoint> Items;
  pageIndex Pages;
  // Holds the texts and lists of Items (not part of the answer, so not compared).
  std::shared_ptr<TextPool> Pool;
  bool operator==(const resultGetEndpoints& other) const {
    return Items == other.Items && Pages == other.Pages;
  }
};

struct resultGetAlerts {
  std::vector<Alert> Items;
  pageIndex Pages;
  // Holds the texts and lists of Items (not part of the answer, so not compared).
  std::shared_ptr<TextPool> Pool;
  bool operator==(const resultGetAlerts& other) const { return Items == other.Items && Pages == other.Pages; }
};

// Answer of the token request.
struct returnLogin {
  std::string AccessToken;   // "access_token": becomes the bearer token
  std::string ErrorCode;     // "errorCode"
  int64_t ExpiresIn = 0;     // "expires_in"
  std::string Message;       // "message"
  std::string RefreshToken;  // "refresh_token"
  std::string TokenType;     // "token_type"
  std::string TrackingID;    // "trackingId"

  bool operator==(const returnLogin&) const = default;
};

// Answer of the whoami request.
struct returnWhoami {
  struct Hosts {
    std::string Global;  // "global"
    RawJSON DataRegion;  // "dataRegion": any JSON value
    bool operator==(const Hosts&) const = default;
  };

  std::string ID;      // "id": the partner ID
  std::string IDType;  // "idType"
  Hosts APIHosts;      // "apiHosts"

  bool operator==(const returnWhoami&) const = default;
};

}  // namespace sophos
