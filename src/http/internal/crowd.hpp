// What the connections of one server share: the budgets that bound a crowd of clients
// (internal to the server). Connection threads hold it, so it outlives the server if need be.
#pragma once

#include "http/limits.hpp"
#include "internal/connection_table.hpp"
#include "internal/memory_budget.hpp"
#include "internal/password_gate.hpp"

namespace http {

struct Crowd {
  explicit Crowd(const ServerLimits& serverLimits)
      : limits(serverLimits),
        memory(serverLimits.memoryBudget),
        table(serverLimits.maxConnections > 0 ? serverLimits.maxConnections : 1),
        passwords({serverLimits.passwordQueueWait, serverLimits.passwordBackoff,
                   serverLimits.passwordMaxBackoff}) {}

  const ServerLimits limits;
  MemoryBudget memory;
  ConnectionTable table;
  PasswordGate passwords;
};

}  // namespace http
